#pragma once

#include <QByteArray>
#include <QString>

// File names that are not valid UTF-8. Qt reads the names of this platform as
// UTF-8 and puts U+FFFD in place of what does not decode, so such a name
// would be used as another name: the program refuses them instead. Windows
// hands Qt its names as UTF-16, so there every name decodes.
namespace Utf8Names {

// Whether Qt's decoding of name gives back these very bytes when encoded.
bool decodesExactly(const QByteArray &name);

// name for a message: its UTF-8 as text, every other byte as \xNN.
QString shown(const QByteArray &name);

// Whether path, as a dialog gives it, stands for a name that did not decode:
// it holds U+FFFD and names nothing.
bool lostInDecoding(const QString &path);

// The refusal of a name, as shown() shows it or as decoded.
QString refusedMessage(const QString &shownName);

} // namespace Utf8Names
