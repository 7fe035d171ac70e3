/*
 * Writes test input files into a temporary directory and reads a JUnit report back into a JUnit
 * struct. Only property pairs, test case names, the failure message and the system-out text are
 * kept.
 */
#include "tests/cli/CliFiles.h"

#include <QFile>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

QString WriteFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    // EXPECT rather than ASSERT, so a failed open is reported but the path is still returned to
    // the caller.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
    return path;
}

JUnit ReadJUnit(const QString &path)
{
    JUnit j;
    QFile file(path);
    // An unreadable file returns the default struct, so wellFormed stays false.
    if (!file.open(QIODevice::ReadOnly))
        return j;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const auto name = xml.name();
        // A later failure element overwrites an earlier one's message, so only the last is kept.
        if (name == QLatin1String("property"))
            j.properties[xml.attributes().value("name").toString()] = xml.attributes().value("value").toString();
        else if (name == QLatin1String("testcase"))
            j.testcases << xml.attributes().value("name").toString();
        else if (name == QLatin1String("failure"))
            j.failureMessage = xml.attributes().value("message").toString();
        else if (name == QLatin1String("system-out"))
            j.systemOut = xml.readElementText();
    }
    // A report that parses but holds no testcase still counts as not well formed.
    j.wellFormed = !xml.hasError() && !j.testcases.isEmpty();
    return j;
}
