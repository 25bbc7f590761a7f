#pragma once

#include <QByteArray>
#include <QString>

// File helpers shared by the converters (not part of the library's interface).
namespace zvfile {

enum class ReadStatus { Ok, CannotOpen, ReadError };

// Reads a whole regular file.
ReadStatus readWholeFile(const QString& path, QByteArray& bytes);

// Opening an output: a symbolic link at the output name is refused, so that nothing planted
// there can redirect the write.
bool outputPathUsable(const QString& path);

enum class WriteStatus { Ok, CannotOpen, WriteError };

// Writes bytes under path whole, durably, or not at all (zv::writeFileDurably).
WriteStatus writeWholeFile(const QString& path, const QByteArray& bytes);

}  // namespace zvfile
