// ostrel-detect: finds collectibles in a saved capture, for batch use and
// automation. A thin shell over the detection unit and the file handling.

#include "core/detection.h"
#include "files/imagefiles.h"
#include "files/imagememory.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <thread>

namespace {

enum ExitCode { success = 0, failure = 1, wrongUsage = 2 };

struct Input
{
    QImage image;
    QString error;
};

void say(const QString &line)
{
    std::fputs(qPrintable(QStringLiteral("ostrel-detect: %1\n").arg(line)), stderr);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ostrel-detect"));
    QCoreApplication::setApplicationVersion(QStringLiteral(OSTREL_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate(
        "main",
        "Finds collectibles on a capture of the game map by comparing it with a "
        "background\ntaken without them. Writes one line per find to standard "
        "output and the\nnumber of finds to standard error."));
    const QCommandLineOption resultsOption(
        {QStringLiteral("o"), QStringLiteral("results")},
        QCoreApplication::translate("main", "Write the results lines to <file> instead."),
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
    parser.addOptions({resultsOption, differenceOption, markedOption});
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("SCREEN"),
                                 QCoreApplication::translate("main", "The capture to search."));
    parser.addPositionalArgument(
        QStringLiteral("BACKGROUND"),
        QCoreApplication::translate("main", "The same map view without collectibles, same size."));

    const auto usageError = [&parser](const QString &reason) {
        say(reason);
        std::fputs(qPrintable(parser.helpText().section(QLatin1Char('\n'), 0, 0)), stderr);
        std::fputs("\nTry 'ostrel-detect --help' for more.\n", stderr);
        return wrongUsage;
    };
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(QStringLiteral("help")))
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

    // Decoding the two pictures dominates the run, and they are independent.
    Input background;
    std::thread backgroundReader(
        [&] { background.image = files::readImage(paths[1], &background.error); });
    Input screen;
    screen.image = files::readCapture(paths[0], &screen.error);
    backgroundReader.join();
    for (const Input *input : {&screen, &background}) {
        if (input->image.isNull()) {
            const QString &path = input == &screen ? paths[0] : paths[1];
            say(QCoreApplication::translate("main", "cannot read %1: %2").arg(path, input->error));
            return failure;
        }
    }
    if (screen.image.size() != background.image.size()) {
        const auto sizeText = [](const QImage &image) {
            return QStringLiteral("%1x%2").arg(image.width()).arg(image.height());
        };
        say(QCoreApplication::translate("main", "%1 is %2 but %3 is %4; both must be the same size")
                .arg(paths[0], sizeText(screen.image), paths[1], sizeText(background.image)));
        return failure;
    }

    // prepareDifference keeps an RGB32 picture of the right size.
    QImage difference = files::allocateImage(screen.image.size(), QImage::Format_RGB32);
    detection::prepareDifference(difference, screen.image.size());
    detection::ScanWorkspace workspace;
    detection::differencePass(screen.image, background.image, difference, workspace);
    background.image = QImage(); // its memory is no longer needed for the writes
    const QList<QPoint> finds = detection::scanPass(
        difference, screen.image, detection::greenThreshold, detection::brightThreshold, workspace);

    // Every output is attempted, so one bad path does not cost the others.
    QStringList problems;
    files::ResultsFile results;
    QString resultsName = parser.value(resultsOption);
    if (resultsName.isEmpty()) {
        resultsName = QCoreApplication::translate("main", "standard output");
        results.attach(stdout, resultsName);
    } else {
        results.open(resultsName);
    }
    for (const QPoint &find : finds)
        results.write(detection::resultsLine(find));
    if (!results.close())
        problems << QCoreApplication::translate("main", "cannot write %1: %2")
                        .arg(resultsName, results.error());

    const struct
    {
        const QCommandLineOption &option;
        const QImage &image;
        int quality;
    } pictures[] = {{differenceOption, difference, 100}, {markedOption, screen.image, -1}};
    for (const auto &picture : pictures) {
        const QString path = parser.value(picture.option);
        QString error;
        if (!path.isEmpty() && !files::writeImage(picture.image, path, picture.quality, &error))
            problems << QCoreApplication::translate("main", "cannot write %1: %2").arg(path, error);
    }

    for (const QString &problem : std::as_const(problems))
        say(problem);
    if (!problems.isEmpty())
        return failure;
    std::fprintf(stderr, "%d found\n", int(finds.size()));
    return success;
}
