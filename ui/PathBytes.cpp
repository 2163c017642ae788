/*
 * Converts file names between Qt text and file-system bytes. pathText decodes with
 * QFile::decodeName. pathBytes encodes with QFile::encodeName, except when the text holds U+FFFD.
 * In that case it rebuilds the path part by part, replacing each part that holds U+FFFD with the
 * single name in the folder built so far that decodes to it.
 */
#include "PathBytes.h"

#include "quenlow/FileSystem.h"

#include <QFile>
#include <QStringList>

#include <system_error>
#include <vector>

std::string pathBytes(const QString& path)
{
    if (!path.contains(QChar::ReplacementCharacter))
        return QFile::encodeName(path).toStdString();
    const QStringList parts = path.split('/');
    std::string resolved;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            resolved += '/';
        std::string part = QFile::encodeName(parts[i]).toStdString();
        if (parts[i].contains(QChar::ReplacementCharacter)) {
            std::error_code error;
            std::vector<std::string> matches;
            // A relative path's first part is looked up in ".". For an absolute path the first
            // part is empty, so the lookup begins in "/". When the listing fails, no names match
            // and the encoded part stands.
            for (std::string& name : quenlow::fsys::namesIn(resolved.empty() ? "." : resolved, error))
                if (QFile::decodeName(QByteArray::fromStdString(name)) == parts[i])
                    matches.push_back(std::move(name));
            // Two names that show alike: neither is guessed.
            if (matches.size() == 1)
                part = matches.front();
        }
        resolved += part;
    }
    return resolved;
}

QString pathText(const std::string& bytes)
{
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}
