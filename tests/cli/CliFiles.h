// CliFiles.h - the files a command-line case gives rozizuv-cli and the reports it reads back.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Writes `bytes` to `name` in `dir` (its folders must exist) and returns the file's path.
QString WriteFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes);

// A JUnit file as a CI server reads it.
struct JUnit {
    bool wellFormed = false; // it parses and holds at least one test case
    QMap<QString, QString> properties;
    QStringList testcases;
    QString failureMessage;
    QString systemOut;
};
JUnit ReadJUnit(const QString &path);
