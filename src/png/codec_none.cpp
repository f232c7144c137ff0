#include "png/codec.h"

// Builds without libdeflate leave every PNG to Qt's codec.
namespace png {

Outcome write(const QImage &, QIODevice &, QString *)
{
    return Outcome::NotHandled;
}

QImage asRead(const QImage &)
{
    return QImage();
}

Reading read(QIODevice &, qint64)
{
    return Reading();
}

} // namespace png
