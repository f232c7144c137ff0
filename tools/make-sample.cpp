// Writes a generated capture and background pair as PNG files: the sample
// the repository ships, and larger pairs for measuring the detector.

#include "support/samplemaps.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QImageWriter>

#include <cstdio>
#include <tuple>

// Turns the command line into a size, a seed and a content kind, has the samples functions build
// both pictures from them as one pair, then writes the two in a single loop, capture first.
// Arguments are checked before anything is generated, so a usage error leaves no file behind. The
// first failed write ends the run with 1, and a capture already written then stays on disk without
// its background.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes a generated typical map pair (or --content) as PNG files."));
    const QCommandLineOption sizeOption(QStringLiteral("size"),
                                        QStringLiteral("Picture size (default 1280x720)."),
                                        QStringLiteral("WxH"), QStringLiteral("1280x720"));
    const QCommandLineOption seedOption(QStringLiteral("seed"),
                                        QStringLiteral("Generator seed (default 1)."),
                                        QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption contentOption(
        QStringLiteral("content"),
        QStringLiteral("equal, typical, all-green or never-bright (default typical)."),
        QStringLiteral("kind"), QStringLiteral("typical"));
    // A capture in another format, whatever its name, as a player may have one.
    const QCommandLineOption screenFormatOption(
        QStringLiteral("screen-format"),
        QStringLiteral("Format of the capture: png (default), jpg or another Qt writes."),
        QStringLiteral("format"), QStringLiteral("png"));
    const QCommandLineOption movedOption(
        QStringLiteral("moved"),
        QStringLiteral("The capture's map moved by DX,DY pixels from the background's, as "
                       "when the game was not put at its fixed position (-3,0: 3 left)."),
        QStringLiteral("DX,DY"));
    parser.addOptions({sizeOption, seedOption, contentOption, screenFormatOption, movedOption});
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("SCREEN"), QStringLiteral("Capture to write."));
    parser.addPositionalArgument(QStringLiteral("BACKGROUND"),
                                 QStringLiteral("Background to write."));
    // Ends the program itself on --help, an unknown option or an option lacking its value, so the
    // code below sees only options declared above.
    parser.process(app);

    const QStringList size = parser.value(sizeOption).split(QLatin1Char('x'));
    // Serves both to check the kind and to translate it; names match case-sensitively, and a new
    // kind also needs adding to the option's help text.
    const QHash<QString, samples::Content> contents = {
        {QStringLiteral("equal"), samples::Content::Equal},
        {QStringLiteral("typical"), samples::Content::Typical},
        {QStringLiteral("all-green"), samples::Content::AllGreen},
        {QStringLiteral("never-bright"), samples::Content::NeverBright},
    };
    const QStringList paths = parser.positionalArguments();
    const QStringList moved = parser.value(movedOption).split(QLatin1Char(','));
    // Guards the indexing below: "1280x720" splits into two parts, while "1280" gives one and ends
    // here. The parts of --moved count only when it is set, as it has no default. showHelp does
    // not return; it exits with 2.
    if (paths.size() != 2 || size.size() != 2 || !contents.contains(parser.value(contentOption))
        || (parser.isSet(movedOption) && moved.size() != 2))
        parser.showHelp(2);

    const samples::Content content = contents.value(parser.value(contentOption));
    const QSize pictureSize(size[0].toInt(), size[1].toInt());
    const quint32 seed = parser.value(seedOption).toUInt();
    const samples::Pair pair = parser.isSet(movedOption)
        ? samples::makeMovedPair(content, pictureSize, seed,
                                 QPoint(moved[0].toInt(), moved[1].toInt()))
        : samples::makePair(content, pictureSize, seed);
    const QByteArray screenFormat = parser.value(screenFormatOption).toLatin1();
    // Naming the format makes the writer ignore the file's suffix, so --screen-format jpg with a
    // path of screen.png puts JPEG data in that file. The background is PNG whatever the option
    // says.
    for (const auto &[image, path, format] :
         {std::tuple(pair.screen, paths[0], screenFormat),
          std::tuple(pair.background, paths[1], QByteArray("png"))}) {
        QImageWriter writer(path, format);
        if (!writer.write(image)) {
            std::fprintf(stderr, "make-sample: cannot write %s: %s\n", qPrintable(path),
                         qPrintable(writer.errorString()));
            return 1;
        }
    }
    return 0;
}
