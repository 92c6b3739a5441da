// The window program as a process: its command line, and its end when a
// signal asks for it.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

class TestProgram : public QObject {
    Q_OBJECT

    static QProcessEnvironment environment(const QString &tmp, const QString &runtime)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TMPDIR"), tmp);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        return env;
    }

private slots:
    void printsAndExits_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "tavirel 1.0.0\n" << "";
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "usage: tavirel [FILE]\n" << "";
        QTest::newRow("two files") << QStringList{"a.png", "b.png"} << 2 << ""
                                   << "tavirel: only one FILE can be opened\nTry 'tavirel --help'.\n";
    }
    void printsAndExits()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QProcess p;
        // No display at all: these answers need none.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TAVIREL_EXE), args);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), status);
        const QString output = QString::fromUtf8(p.readAllStandardOutput());
        QVERIFY2(out.isEmpty() ? output.isEmpty() : output.startsWith(out), qPrintable(output));
        QCOMPARE(QString::fromUtf8(p.readAllStandardError()), err);
    }

    // SIGTERM, SIGINT and SIGHUP end the program as "Kilépés" does, so the
    // private folder for Qt's dialog state goes with it.
    void signalsEndItCleanly_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void signalsEndItCleanly()
    {
        QFETCH(int, signal);
        QTemporaryDir tmp, runtime;
        QProcess p;
        p.setProcessEnvironment(environment(tmp.path(), runtime.path()));
        p.start(QStringLiteral(TAVIREL_EXE), {});
        QVERIFY(p.waitForStarted());
        const QDir folder(tmp.path());
        QTRY_VERIFY_WITH_TIMEOUT(!folder.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty(),
                                 10000);
        // The window is up once its folder exists; the signal comes a moment later.
        QTest::qWait(300);
        ::kill(pid_t(p.processId()), signal);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(folder.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "test_program.moc"
