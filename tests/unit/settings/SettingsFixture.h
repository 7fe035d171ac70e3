// SettingsFixture.h - every test gets a store of its own in a temporary
// configuration directory.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

class SettingsStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit());
    }
    void TearDown() override
    {
        if (m_oldConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", m_oldConfig);
    }

    QString Folder() const { return m_dir.path() + QStringLiteral("/Korvan GmbH"); }
    QString StoreFile() const { return Folder() + QStringLiteral("/ROZIzuv.reg"); }
    bool StoreExists() const { return QFile::exists(StoreFile()); }

    void WriteStore(const QByteArray &bytes) const
    {
        QDir().mkpath(Folder());
        QFile f(StoreFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    QByteArray StoreBytes() const
    {
        QFile f(StoreFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Files kept aside from damaged stores.
    QStringList AsideFiles() const
    {
        return QDir(Folder()).entryList({QStringLiteral("ROZIzuv.reg.damaged-*")}, QDir::Files);
    }

    // Every write syncs the lock and the store to disk; memory-backed storage
    // keeps the thousands of writes of the process tests quick.
    static QString TempTemplate()
    {
        const QFileInfo shm(QStringLiteral("/dev/shm"));
        return shm.isDir() && shm.isWritable() ? QStringLiteral("/dev/shm/rz-settings-XXXXXX")
                                               : QDir::tempPath() + QStringLiteral("/rz-settings-XXXXXX");
    }

    QTemporaryDir m_dir{TempTemplate()};
    QByteArray m_oldConfig;
};
