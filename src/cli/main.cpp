// ostrel-detect: finds collectibles in a saved capture, for batch use and
// automation. A thin shell over the detection unit and the file handling.

#include "core/detection.h"
#include "files/imagefiles.h"
#include "files/paths.h"
#include "files/savefile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <new>
#include <vector>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

namespace {

enum ExitCode { success = 0, failure = 1, wrongUsage = 2 };

// Our lines go here; the C library's stderr may be silenced (see below).
std::FILE *messages = stderr;

void say(const QString &line)
{
    std::fputs(qPrintable(QStringLiteral("ostrel-detect: %1\n").arg(line)), messages);
}

// Each problem is one line of ours naming the file and the reason; the
// toolkit's warnings repeat or garble it, and libpng prints its own errors
// straight to the C library's stderr stream. Sanitizer reports write to the
// descriptor itself and still show.
void silenceToolkit()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
#ifdef __GLIBC__
    messages = stderr;
    if (std::FILE *null = std::fopen("/dev/null", "w"))
        stderr = null;
#endif
}

// A picture piped in is bytes; Windows would read it as text and stop at the
// first Ctrl+Z. Standard output stays text, so results end their lines as
// Windows programs do.
void readStandardInputAsBytes()
{
#ifdef Q_OS_WIN
    _setmode(_fileno(stdin), _O_BINARY);
#endif
}

} // namespace

int main(int argc, char *argv[])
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

    QCommandLineParser parser;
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
    const QCommandLineOption resultsOption(
        {QStringLiteral("o"), QStringLiteral("results")},
        QCoreApplication::translate(
            "main", "Write the results lines to <file> instead ('-' for standard output)."),
        QStringLiteral("file"));
    const QCommandLineOption differenceOption(
        QStringLiteral("difference"),
        QCoreApplication::translate(
            "main",
            "Save the difference image, a blue square at each find, to <file> "
            "(format from the suffix, such as .png)."),
        QStringLiteral("file"));
    const QCommandLineOption markedOption(
        QStringLiteral("marked"),
        QCoreApplication::translate("main",
                                    "Save the capture, a red circle around each find, to <file>."),
        QStringLiteral("file"));
    // Not addHelpOption(): its --help-all lists the toolkit's options, which
    // this program does not take.
    const QCommandLineOption helpOption(
        {QStringLiteral("h"), QStringLiteral("help")},
        QCoreApplication::translate("main", "Displays help on commandline options."));
    parser.addOptions({resultsOption, differenceOption, markedOption, helpOption});
    parser.addVersionOption();
    parser.addPositionalArgument(
        QStringLiteral("SCREEN"),
        QCoreApplication::translate("main", "The capture to search ('-' for standard input)."));
    parser.addPositionalArgument(
        QStringLiteral("BACKGROUND"),
        QCoreApplication::translate("main", "The same map view without collectibles, same size."));

    const auto usageError = [&parser](const QString &reason) {
        say(reason);
        std::fputs(qPrintable(parser.helpText().section(QLatin1Char('\n'), 0, 0)), messages);
        std::fputs("\nTry 'ostrel-detect --help' for more.\n", messages);
        return wrongUsage;
    };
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

    // Every file the run names, to refuse one that would overwrite another.
    struct Named
    {
        QString label;
        QString path;
    };
    QList<Named> named{{QStringLiteral("SCREEN"), paths[0]},
                       {QStringLiteral("BACKGROUND"), paths[1]}};
    for (const QCommandLineOption *option : {&resultsOption, &differenceOption, &markedOption}) {
        if (!parser.isSet(*option))
            continue;
        const QString label = QStringLiteral("--") + option->names().constLast();
        const QString value = parser.value(*option);
        if (value.isEmpty())
            return usageError(
                QCoreApplication::translate("main", "empty file name for %1").arg(label));
        if (value == files::standardStream && option != &resultsOption)
            return usageError(QCoreApplication::translate(
                                  "main", "%1 cannot write to standard output, only -o can")
                                  .arg(label));
        named.append({label, value});
    }
    if (paths[0] == files::standardStream && paths[1] == files::standardStream)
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

    // Read side by side; the capture's problem is told first.
    std::vector<files::PictureToRead> inputs{{paths[0], true}, {paths[1], false}};
    files::readImages(inputs);
    for (const files::PictureToRead &input : inputs) {
        if (input.image.isNull()) {
            say(QCoreApplication::translate("main", "cannot read %1: %2")
                    .arg(input.path, input.error));
            return failure;
        }
    }
    files::PictureToRead &screen = inputs[0];
    files::PictureToRead &background = inputs[1];
    const QSize size = screen.image.size();
    if (size != background.image.size()) {
        say(QCoreApplication::translate("main", "%1 is %2 but %3 is %4; both must be the same size")
                .arg(screen.path, files::sizeText(size), background.path,
                     files::sizeText(background.image.size())));
        return failure;
    }

    // No answer is given on a picture the passes did not fully examine. The
    // difference picture is made only to be saved, over the background.
    QImage difference;
    QList<QPoint> finds;
    try {
        detection::ScanWorkspace workspace;
        if (parser.isSet(differenceOption)) {
            finds = detection::detectOverBackground(screen.image, background.image, workspace);
            difference = std::move(background.image);
        } else {
            finds = detection::detectFinds(screen.image, background.image, workspace);
        }
        background.image = QImage(); // its memory is no longer needed for the writes
    } catch (const std::bad_alloc &) {
        say(files::notEnoughMemoryReason(size));
        return failure;
    }

    // Every output is attempted, so one bad path does not cost the others.
    QStringList problems;
    QString resultsName = parser.value(resultsOption);
    files::ResultsFile results;
    try {
        if (resultsName.isEmpty() || resultsName == files::standardStream) {
            resultsName = QCoreApplication::translate("main", "standard output");
            results.attach(stdout);
        } else {
            results.open(resultsName);
        }
        for (const QPoint &find : std::as_const(finds))
            results.write(detection::resultsLine(find));
        results.close();
    } catch (const std::bad_alloc &) {
        problems << QCoreApplication::translate("main", "cannot write %1: %2")
                        .arg(resultsName, files::notEnoughMemoryReason(size));
    }
    if (results.failed())
        problems << QCoreApplication::translate("main", "cannot write %1: %2")
                        .arg(resultsName, results.error());

    std::vector<files::PictureToWrite> pictures;
    if (parser.isSet(differenceOption))
        pictures.push_back({difference, parser.value(differenceOption), 100});
    if (parser.isSet(markedOption))
        pictures.push_back({screen.image, parser.value(markedOption), -1});
    files::writeImages(pictures);
    for (const files::PictureToWrite &picture : pictures)
        if (!picture.written)
            problems << QCoreApplication::translate("main", "cannot write %1: %2")
                            .arg(picture.path, picture.error);

    for (const QString &problem : std::as_const(problems))
        say(problem);
    if (!problems.isEmpty())
        return failure;
    std::fprintf(messages, "%d found\n", int(finds.size()));
    return success;
}
