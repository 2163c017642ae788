#pragma once

#include <QString>

#include <string>

/**
 * File names between Qt and the file system. Qt holds a name as text; the
 * file system as bytes, which need not be UTF-8. A name shown with U+FFFD in
 * place of bytes that are not UTF-8 does not encode back, so pathBytes()
 * finds the name it was made from, one folder at a time.
 *
 *     const std::string bytes = pathBytes(dialog->selectedFiles().value(0));
 *     label->setText(pathText(bytes));
 */
std::string pathBytes(const QString& path);
QString pathText(const std::string& bytes);
