// ostrel-detect: finds collectibles in a saved capture, for batch use and
// automation. A thin shell over the detection unit and the file handling.

#include "core/detection.h"
#include "files/imagefiles.h"
#include "files/paths.h"
#include "files/resultsfile.h"
#include "files/savefile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/common_interface_defs.h>
#endif
// Sanitizer builds end through exit(), whose handlers run the leak check.
#if defined(__SANITIZE_ADDRESS__)
#define OSTREL_LEAK_CHECK_AT_EXIT
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define OSTREL_LEAK_CHECK_AT_EXIT
#endif
#endif

namespace {

enum ExitCode { success = 0, failure = 1, wrongUsage = 2 };

// Our lines go here: standard error, on a stream of their own once the
// toolkit is silenced.
std::FILE *messages = stderr;

void say(const QString &line)
{
    std::fputs(qPrintable(QStringLiteral("ostrel-detect: %1\n").arg(line)), messages);
}

// Each problem is one line of ours naming the file and the reason; the
// toolkit's warnings repeat or garble it, and libpng, inside Qt's PNG reader
// and writer, prints its own errors to the C library's stderr stream, which
// no Qt call reaches. So our lines keep standard error on a descriptor of
// their own, in the same text mode, and the library's stream goes to the
// null device. Sanitizer reports follow our lines.
void silenceToolkit()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
#ifdef Q_OS_WIN
    const int ours = _dup(_fileno(stderr));
    std::FILE *own = ours < 0 ? nullptr : _fdopen(ours, "w");
    const char *nullDevice = "NUL";
#else
    const int ours = dup(fileno(stderr));
    std::FILE *own = ours < 0 ? nullptr : fdopen(ours, "w");
    const char *nullDevice = "/dev/null";
#endif
    if (!own)
        return;
    // Unbuffered, as standard error is.
    std::setvbuf(own, nullptr, _IONBF, 0);
    messages = own;
#ifdef __SANITIZE_ADDRESS__
    __sanitizer_set_report_fd(reinterpret_cast<void *>(std::intptr_t(ours)));
#endif
    // A failed reopening leaves the stream closed, which is as silent.
    if (!std::freopen(nullDevice, "w", stderr))
        return;
}

// A picture piped in is bytes; Windows would read it as text and stop at the
// first Ctrl+Z. Standard output stays text, so results end their lines as
// Windows programs do.
//
// A closed standard input would hand descriptor 0 to the first file the
// toolkit opens (its event loop's eventfd), which a read of '-' would then
// wait on for ever. The null device opened for writing keeps the place:
// reading it fails at once, with the reason a closed descriptor gives.
void readStandardInputAsBytes()
{
#ifdef Q_OS_WIN
    _setmode(_fileno(stdin), _O_BINARY);
#else
    if (fcntl(STDIN_FILENO, F_GETFD) == -1 && errno == EBADF) {
        const int placeholder = open("/dev/null", O_WRONLY);
        if (placeholder > STDIN_FILENO)
            close(placeholder);
    }
#endif
}

// What the command line asks for, its names checked.
struct Request
{
    QString screen;
    QString background;
    QString results; // standard output when empty or '-'
    QString difference; // empty when not asked for
    QString marked; // empty when not asked for
};

class CommandLine
{
public:
    CommandLine();
    // The exit code when the run ends here: wrong usage. Help and the
    // version end the process themselves.
    std::optional<ExitCode> parse(Request &request);

private:
    std::optional<ExitCode> checkNames(Request &request);
    ExitCode usageError(const QString &reason) const;

    QCommandLineParser parser;
    const QCommandLineOption resultsOption;
    const QCommandLineOption differenceOption;
    const QCommandLineOption markedOption;
    const QCommandLineOption helpOption;
};

CommandLine::CommandLine()
    : resultsOption({QStringLiteral("o"), QStringLiteral("results")},
                    QCoreApplication::translate("main",
                                                "Write the results lines to <file> "
                                                "instead ('-' for standard output)."),
                    QStringLiteral("file")),
      differenceOption(QStringLiteral("difference"),
                       QCoreApplication::translate(
                           "main",
                           "Save the difference image, a blue square at each find, to <file> "
                           "(format from the suffix, such as .png)."),
                       QStringLiteral("file")),
      markedOption(QStringLiteral("marked"),
                   QCoreApplication::translate(
                       "main", "Save the capture, a red circle around each find, to <file>."),
                   QStringLiteral("file")),
      // Not addHelpOption(): its --help-all lists the toolkit's options, which
      // this program does not take.
      helpOption({QStringLiteral("h"), QStringLiteral("help")},
                 QCoreApplication::translate("main", "Displays help on commandline options."))
{
    parser.setApplicationDescription(
        QCoreApplication::translate(
            "main",
            "Finds collectibles on a capture of the game map by comparing it with a "
            "background\ntaken without them. Writes one line per find to standard "
            "output and the\nnumber of finds to standard error. Either picture may be "
            "'-' for standard input.\nPictures of more than %1 megapixels are refused.\n\n"
            "Exit status: 0 on success, also with no finds; 1 when a picture cannot be "
            "read,\nthe sizes differ, memory runs short or an output cannot be written; "
            "2 for wrong\nusage.")
            .arg(files::maxMegapixels));
    parser.addOptions({resultsOption, differenceOption, markedOption, helpOption});
    parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("SCREEN"),
        QCoreApplication::translate("main", "The capture to search ('-' for standard input)."));
    parser.addPositionalArgument(
        QStringLiteral("BACKGROUND"),
        QCoreApplication::translate("main", "The same map view without collectibles, same size."));
}

std::optional<ExitCode> CommandLine::parse(Request &request)
{
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(helpOption))
        parser.showHelp(success);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    const QStringList paths = parser.positionalArguments();
    if (paths.isEmpty())
        return usageError(QCoreApplication::translate("main", "missing SCREEN and BACKGROUND"));
    if (paths.size() == 1)
        return usageError(QCoreApplication::translate("main", "missing BACKGROUND"));
    if (paths.size() > 2)
        return usageError(
            QCoreApplication::translate("main", "unexpected argument '%1'").arg(paths[2]));
    request.screen = paths[0];
    request.background = paths[1];
    return checkNames(request);
}

// Every file the run names, to refuse one that would overwrite another.
std::optional<ExitCode> CommandLine::checkNames(Request &request)
{
    struct Named
    {
        QString label;
        QString path;
    };
    QList<Named> named{{QStringLiteral("SCREEN"), request.screen},
                       {QStringLiteral("BACKGROUND"), request.background}};
    const std::pair<const QCommandLineOption *, QString *> outputs[]
        = {{&resultsOption, &request.results},
           {&differenceOption, &request.difference},
           {&markedOption, &request.marked}};
    for (const auto &[option, value] : outputs) {
        if (!parser.isSet(*option))
            continue;
        const QString label = QStringLiteral("--") + option->names().constLast();
        *value = parser.value(*option);
        if (value->isEmpty())
            return usageError(
                QCoreApplication::translate("main", "empty file name for %1").arg(label));
        if (*value == files::standardStream && option != &resultsOption)
            return usageError(QCoreApplication::translate(
                                  "main", "%1 cannot write to standard output, only -o can")
                                  .arg(label));
        named.append({label, *value});
    }
    if (request.screen == files::standardStream && request.background == files::standardStream)
        return usageError(
            QCoreApplication::translate("main", "only one picture can come from standard input"));
    for (qsizetype i = 0; i < named.size(); ++i) {
        for (qsizetype j = i + 1; j < named.size(); ++j) {
            const Named &a = named[i], &b = named[j];
            if (a.path == files::standardStream || b.path == files::standardStream
                || !files::sameFile(a.path, b.path))
                continue;
            return usageError(QCoreApplication::translate("main", "%1 and %2 name the same file %3")
                                  .arg(a.label, b.label, b.path));
        }
    }
    return std::nullopt;
}

ExitCode CommandLine::usageError(const QString &reason) const
{
    say(reason);
    std::fputs(qPrintable(parser.helpText().section(QLatin1Char('\n'), 0, 0)), messages);
    std::fputs("\nTry 'ostrel-detect --help' for more.\n", messages);
    return wrongUsage;
}

// Read side by side; the capture's problem is told first.
bool readPictures(const Request &request, std::vector<files::PictureToRead> &inputs)
{
    inputs = {{request.screen, true}, {request.background, false}};
    files::readImages(inputs);
    for (const files::PictureToRead &input : inputs) {
        if (input.image.isNull()) {
            say(QCoreApplication::translate("main", "cannot read %1: %2")
                    .arg(input.path, input.error));
            return false;
        }
    }
    const files::PictureToRead &screen = inputs[0];
    const files::PictureToRead &background = inputs[1];
    if (screen.image.size() != background.image.size()) {
        say(QCoreApplication::translate("main", "%1 is %2 but %3 is %4; both must be the same size")
                .arg(screen.path, files::sizeText(screen.image.size()), background.path,
                     files::sizeText(background.image.size())));
        return false;
    }
    return true;
}

struct Answer
{
    QList<QPoint> finds;
    QImage difference; // null unless asked for
};

// No answer is given on a picture the passes did not fully examine. The
// difference picture is made only to be saved, over the background, whose
// memory goes to the writes otherwise.
std::optional<Answer> detect(const Request &request, QImage &screen, QImage &background)
{
    Answer answer;
    try {
        detection::ScanWorkspace workspace;
        if (!request.difference.isEmpty()) {
            answer.finds = detection::detectOverBackground(screen, background, workspace);
            answer.difference = std::move(background);
        } else {
            answer.finds = detection::detectFinds(screen, background, workspace);
        }
        background = QImage();
    } catch (const std::bad_alloc &) {
        say(files::notEnoughMemoryReason(screen.size()));
        return std::nullopt;
    }
    return answer;
}

QString cannotWrite(const QString &path, const QString &reason)
{
    return QCoreApplication::translate("main", "cannot write %1: %2").arg(path, reason);
}

void writeResults(QString name, const QList<QPoint> &finds, QSize size, QStringList &problems)
{
    files::ResultsFile results;
    try {
        if (name.isEmpty() || name == files::standardStream) {
            name = QCoreApplication::translate("main", "standard output");
            results.attach(stdout);
        } else {
            results.open(name);
        }
        for (const QPoint &find : finds)
            results.write(detection::resultsLine(find));
        results.close();
    } catch (const std::bad_alloc &) {
        problems << cannotWrite(name, files::notEnoughMemoryReason(size));
    }
    if (results.failed())
        problems << cannotWrite(name, results.error());
}

// Every output is attempted, so one bad path does not cost the others.
QStringList writeOutputs(const Request &request, const Answer &answer, const QImage &screen)
{
    QStringList problems;
    writeResults(request.results, answer.finds, screen.size(), problems);
    std::vector<files::PictureToWrite> pictures;
    if (!request.difference.isEmpty())
        pictures.push_back({answer.difference, request.difference, 100});
    if (!request.marked.isEmpty())
        pictures.push_back({screen, request.marked, -1});
    files::writeImages(pictures);
    for (const files::PictureToWrite &picture : pictures)
        if (!picture.written)
            problems << cannotWrite(picture.path, picture.error);
    return problems;
}

int run(int &argc, char *argv[])
{
    readStandardInputAsBytes();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ostrel-detect"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OSTREL_VERSION));
    silenceToolkit();
    // A file size limit gives "File too large" rather than a silent end; a
    // FIFO output waits for its reader, as with any other tool.
    files::ignoreFileSizeSignal();
    files::setFifoReader(files::FifoReader::Wait);

    Request request;
    CommandLine commandLine;
    if (const std::optional<ExitCode> end = commandLine.parse(request))
        return *end;
    std::vector<files::PictureToRead> inputs;
    if (!readPictures(request, inputs))
        return failure;
    QImage &screen = inputs[0].image;
    const std::optional<Answer> answer = detect(request, screen, inputs[1].image);
    if (!answer)
        return failure;
    const QStringList problems = writeOutputs(request, *answer, screen);
    for (const QString &problem : problems)
        say(problem);
    if (!problems.isEmpty())
        return failure;
    std::fprintf(messages, "%d found\n", int(answer->finds.size()));
    return success;
}

} // namespace

int main(int argc, char *argv[])
{
    const int code = run(argc, argv);
#if defined(Q_OS_WIN) || defined(OSTREL_LEAK_CHECK_AT_EXIT)
    return code;
#else
    // All of ours is closed and freed by now, and the results file or
    // standard output checked when it was closed. What exit() would add is
    // the libraries' teardown, their destructors and finalisers, which no
    // caller can see and which take about 0.15 ms a run; handlers that tools
    // register with atexit, such as coverage dumps, are skipped with it.
    std::fflush(nullptr);
    std::_Exit(code);
#endif
}
