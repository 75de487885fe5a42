#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

// The files of the source tree that tests read: the fixture messages and
// the demo's. The tree is the one the test was built from
// (PELLOMAR_TEST_SOURCE_DIR, which tests/CMakeLists.txt defines for every
// test), so that a test binary runs by hand from the build folder;
// PELLOMAR_SOURCE_DIR in the environment names another.
#ifndef PELLOMAR_TEST_SOURCE_DIR
#error "PELLOMAR_TEST_SOURCE_DIR names the source tree; pellomar_add_test defines it"
#endif

[[nodiscard]] inline QString SourceDir()
{
    const QString given = qEnvironmentVariable("PELLOMAR_SOURCE_DIR");
    return given.isEmpty() ? QStringLiteral(PELLOMAR_TEST_SOURCE_DIR) : given;
}

// The bytes of tests/fixtures/name; a fixture that cannot be read ends the
// test run, naming it.
[[nodiscard]] inline QByteArray FixtureBytes(const QString &name)
{
    QFile file(QDir(SourceDir()).filePath(QStringLiteral("tests/fixtures/") + name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("fixture %s not found", qPrintable(file.fileName()));
    return file.readAll();
}
