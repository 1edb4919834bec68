#include "platform/UrlSchemeHandler.h"

#include "PlatformTestSupport.h"
#include "platform/BuildValues.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <sys/stat.h>

using namespace quorlai;

namespace {

// Each test gets empty data and config folders, as on a fresh account.
class UrlSchemeHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_data.isValid());
        ASSERT_TRUE(m_config.isValid());
        m_environment.set("XDG_DATA_HOME", m_data.path());
        m_environment.set("XDG_CONFIG_HOME", m_config.path());
    }

    QString entryPath() const {
        return m_data.filePath(QStringLiteral("applications/quorlai-url-handler.desktop"));
    }

    // A missing entry reads as empty, so a comparison with the expected text fails rather than the
    // read.
    QByteArray entry() const {
        QFile file(entryPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The inode tells a replaced file from an untouched one, which equal content cannot. A missing
    // file gives 0, as info starts out zeroed.
    ino_t entryInode() const {
        struct stat info {};
        ::stat(QFile::encodeName(entryPath()).constData(), &info);
        return info.st_ino;
    }

    QTemporaryDir m_data;
    QTemporaryDir m_config;
    test::ScopedEnvironment m_environment;
};

// Asks the system's own tool, so the test sees what other programs would see. A tool that does not
// start or does not finish in 30 seconds gives an empty string, and the line break it prints is
// trimmed.
QString defaultHandler() {
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {"query", "default", "x-scheme-handler/quorlai"});
    if (!query.waitForFinished(30'000))
        return {};
    return QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
}

} // namespace

TEST_F(UrlSchemeHandlerTest, WritesTheEntryAndMakesItTheSchemesDefault) {
    ASSERT_TRUE(test::run(installUrlSchemeHandler(QStringLiteral("/opt/QuorlAI/quorlai"))));
    EXPECT_EQ(entry(), QByteArray("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=QuorlAI\n"
                                  "Exec=/opt/QuorlAI/quorlai %u\n"
                                  "NoDisplay=true\n"
                                  "Terminal=false\n"
                                  "MimeType=x-scheme-handler/quorlai;\n"));
    EXPECT_EQ(defaultHandler(), "quorlai-url-handler.desktop");
}

// A package's own entry declares the scheme: an installed copy writes none of its own.
TEST_F(UrlSchemeHandlerTest, AnInstalledCopyLeavesItToItsPackagesEntry) {
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    // The packaged entry is looked for relative to the program: from bin/quorlai to
    // share/applications beside bin.
    ASSERT_TRUE(QDir(prefix.path()).mkpath("bin") && QDir(prefix.path()).mkpath("share/applications"));
    const QString program = prefix.filePath("bin/quorlai");
    const QString packaged =
        prefix.filePath(QStringLiteral("share/applications/%1.desktop").arg(QUORLAI_BUILD_BUNDLE_ID));
    EXPECT_TRUE(installedDesktopEntry(program).isEmpty());
    QFile file(packaged);
    // An empty file is enough, as only its presence counts.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(installedDesktopEntry(program), packaged);
    // Leaving the work to the package counts as success, although no entry is written.
    ASSERT_TRUE(test::run(installUrlSchemeHandler(program)));
    EXPECT_FALSE(QFile::exists(entryPath()));
}

// For back\slash, quoting turns the one backslash into two and the text escape doubles these to
// four. A quotation mark becomes \" and then \\". A line break is written as a backslash and the
// letter n, with no further doubling, so the Exec value stays on one line.
TEST_F(UrlSchemeHandlerTest, QuotesTheProgramPathOnlyWhenItMust) {
    // Quoted only for a reserved character. Inside the quotes ", `, $ and \ take a backslash, and
    // every backslash is then doubled as in any text value; a literal % is always doubled so that it
    // is no field code.
    const std::vector<std::pair<QString, QString>> cases = {
        {"/usr/bin/quorlai", R"(Exec=/usr/bin/quorlai %u)"},
        {"/opt/Quorl-AI_1.2+x=y,z@w/quorlai", R"(Exec=/opt/Quorl-AI_1.2+x=y,z@w/quorlai %u)"},
        {"/opt/100%u/quorlai", R"(Exec=/opt/100%%u/quorlai %u)"},
        {"/home/ann/My Apps/QuorlAI/quorlai", R"(Exec="/home/ann/My Apps/QuorlAI/quorlai" %u)"},
        {R"(/opt/say "hi"/it's/quorlai)", R"(Exec="/opt/say \\"hi\\"/it's/quorlai" %u)"},
        {"/opt/$HOME/`id`/quorlai", R"(Exec="/opt/\\$HOME/\\`id\\`/quorlai" %u)"},
        {R"(/opt/back\slash/quorlai)", R"(Exec="/opt/back\\\\slash/quorlai" %u)"},
        {"/opt/line\nbreak/quorlai", R"(Exec="/opt/line\nbreak/quorlai" %u)"},
        {"/opt/a~b/quorlai", R"(Exec="/opt/a~b/quorlai" %u)"},
        {"/opt/(x)/quorlai", R"(Exec="/opt/(x)/quorlai" %u)"},
    };
    for (const auto& [path, execLine] : cases) {
        SCOPED_TRACE(path.toStdString());
        // Compares whole lines, so extra text before or after the expected Exec value fails too.
        EXPECT_TRUE(urlSchemeHandlerDesktopEntry(path).split(u'\n').contains(execLine))
            << urlSchemeHandlerDesktopEntry(path).toStdString();
    }
}

// xdg-open without a desktop (its generic path, as under openbox) splits the Exec line at blanks
// and keeps quotes: the program must start from there too, wherever it lies.
TEST_F(UrlSchemeHandlerTest, XdgOpenWithoutADesktopStartsTheProgram) {
    QTemporaryDir programs;
    ASSERT_TRUE(programs.isValid());
    const QString record = programs.filePath(QStringLiteral("opened"));
    // The first path needs no quotes; the second has blanks and parentheses, which break a plain
    // split at blanks.
    for (const QString& folder : {QStringLiteral("plain"), QStringLiteral("Quorl AI (copy)")}) {
        SCOPED_TRACE(folder.toStdString());
        ASSERT_TRUE(QDir(programs.path()).mkpath(folder));
        const QString program = programs.filePath(folder + QStringLiteral("/quorlai"));
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script records its arguments, joined by blanks and without a line break, in the file
        // that QUORLAI_OPENED names. An address split into several arguments or wrapped in quotes
        // would show up there.
        script.write("#!/bin/sh\nprintf '%s' \"$*\" > \"$QUORLAI_OPENED\"\n");
        script.close();
        ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ASSERT_TRUE(test::run(installUrlSchemeHandler(program)));
        // Otherwise the second round could pass on the record of the first.
        QFile::remove(record);

        QProcess open;
        // Starts from this process's variables, so xdg-open finds the entry in the fixture's data
        // folder and the default in its config folder.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // xdg-open recognises a desktop by variables like these and would hand the address to that
        // desktop's own opener.
        for (const char* desktop : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                    "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(desktop));
        environment.insert(QStringLiteral("DE"), QStringLiteral("generic"));
        // The generic path looks for a scheme handler only when a display is set. Nothing connects
        // to this one, as the script opens no window.
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":99"));
        // The browser is the fallback when no handler works. The command "false" fails, so that
        // fallback cannot pass for a success.
        environment.insert(QStringLiteral("BROWSER"), QStringLiteral("false"));
        environment.insert(QStringLiteral("QUORLAI_OPENED"), record);
        open.setProcessEnvironment(environment);
        open.setProcessChannelMode(QProcess::MergedChannels);
        open.start(QStringLiteral("xdg-open"), {QStringLiteral("quorlai://auth/callback?code=a%20b")});
        ASSERT_TRUE(open.waitForFinished(30'000));
        EXPECT_EQ(open.exitCode(), 0) << open.readAll().toStdString();
        QFile opened(record);
        ASSERT_TRUE(opened.open(QIODevice::ReadOnly)) << "the program did not start";
        EXPECT_EQ(opened.readAll(), "quorlai://auth/callback?code=a%20b");
    }
}

// An unchanged entry must keep its inode, and a changed one must get a new one. The second half
// therefore holds only while the entry is replaced by a new file; writing into the existing file
// would keep the inode and fail the test.
TEST_F(UrlSchemeHandlerTest, RewritesTheEntryOnlyWhenItChanges) {
    ASSERT_TRUE(test::run(installUrlSchemeHandler(QStringLiteral("/opt/a/quorlai"))));
    const ino_t first = entryInode();
    ASSERT_TRUE(test::run(installUrlSchemeHandler(QStringLiteral("/opt/a/quorlai"))));
    EXPECT_EQ(entryInode(), first);

    ASSERT_TRUE(test::run(installUrlSchemeHandler(QStringLiteral("/opt/b/quorlai"))));
    EXPECT_NE(entryInode(), first);
    EXPECT_TRUE(entry().contains("Exec=/opt/b/quorlai %u"));
}

TEST_F(UrlSchemeHandlerTest, FailsWhenTheHandlerCannotBeRegistered) {
    QTemporaryDir emptyPath;
    ASSERT_TRUE(emptyPath.isValid());
    // With only an empty folder in PATH, xdg-mime cannot be found, so writing the entry alone must
    // not count as success.
    m_environment.set("PATH", emptyPath.path());
    EXPECT_FALSE(test::run(installUrlSchemeHandler(QStringLiteral("/opt/QuorlAI/quorlai"))));
    EXPECT_FALSE(test::run(installUrlSchemeHandler(QString())));
}

// xdg-mime (a script of a dozen processes) runs only when the user's lists do not already make the
// entry the default, or the entry was just written.
TEST_F(UrlSchemeHandlerTest, RunsXdgMimeOnlyWhenTheEntryIsNotYetTheDefault) {
    QTemporaryDir tools;
    ASSERT_TRUE(tools.isValid());
    const QString calls = tools.filePath(QStringLiteral("calls"));
    QFile fake(tools.filePath(QStringLiteral("xdg-mime")));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    // Appends one line per call, so repeated calls can be counted. It changes no list, so the
    // lists stay as the case wrote them.
    fake.write("#!/bin/sh\necho \"$*\" >> \"$QUORLAI_XDG_MIME_CALLS\"\n");
    fake.close();
    ASSERT_TRUE(fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The folder goes in front, so the fake is found before a real xdg-mime while other tools stay
    // reachable.
    m_environment.set("PATH", tools.path() + u':' + qEnvironmentVariable("PATH"));
    m_environment.set("QUORLAI_XDG_MIME_CALLS", calls);
    // No file means that no call was made.
    const auto callsMade = [&calls] {
        QFile file(calls);
        return file.open(QIODevice::ReadOnly)
                   ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                   : QStringList();
    };
    const QString registration =
        QStringLiteral("default quorlai-url-handler.desktop x-scheme-handler/quorlai");
    const QString program = QStringLiteral("/opt/QuorlAI/quorlai");

    struct Case {
        const char* name;
        QString desktop;                                   // XDG_CURRENT_DESKTOP
        std::vector<std::pair<QString, QByteArray>> lists; // file name in XDG_CONFIG_HOME, text
        // Whether the second install, with the entry already in place, still calls xdg-mime.
        bool runs;
    };
    const QByteArray ours = "[Default Applications]\nx-scheme-handler/quorlai=quorlai-url-handler.desktop\n";
    const QByteArray other = "[Default Applications]\nx-scheme-handler/quorlai=firefox.desktop\n";
    // Only the first handler under [Default Applications] counts, and the desktop's own list goes
    // before mimeapps.list. With "ubuntu:GNOME", gnome-mimeapps.list is read, so firefox.desktop
    // there wins over our entry in the general list and registration runs; with "KDE" the same
    // file is ignored.
    const std::vector<Case> cases = {
        {"no list", {}, {}, true},
        {"ours", {}, {{"mimeapps.list", ours}}, false},
        {"ours among others, a list of handlers, CRLF",
         {},
         {{"mimeapps.list", "[Added Associations]\r\nx-scheme-handler/quorlai=firefox.desktop;\r\n\r\n"
                            "[Default Applications]\r\ntext/html=firefox.desktop\r\n"
                            "x-scheme-handler/quorlai=quorlai-url-handler.desktop;firefox.desktop;\r\n"}},
         false},
        {"another handler", {}, {{"mimeapps.list", other}}, true},
        {"ours second in the list",
         {},
         {{"mimeapps.list", "[Default Applications]\nx-scheme-handler/quorlai=firefox.desktop;"
                            "quorlai-url-handler.desktop;\n"}},
         true},
        {"only an added association",
         {},
         {{"mimeapps.list", "[Added Associations]\nx-scheme-handler/quorlai=quorlai-url-handler.desktop;\n"}},
         true},
        {"another scheme",
         {},
         {{"mimeapps.list",
           "[Default Applications]\nx-scheme-handler/quorlaix=quorlai-url-handler.desktop\n"}},
         true},
        {"the desktop's list overrides ours",
         "ubuntu:GNOME",
         {{"mimeapps.list", ours}, {"gnome-mimeapps.list", other}},
         true},
        {"the desktop's list names ours", "ubuntu:GNOME", {{"gnome-mimeapps.list", ours}}, false},
        {"another desktop's list is not read", "KDE", {{"gnome-mimeapps.list", ours}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir config;
        ASSERT_TRUE(config.isValid());
        m_environment.set("XDG_CONFIG_HOME", config.path());
        m_environment.set("XDG_CURRENT_DESKTOP", c.desktop);
        // Without the entry, the first install below has to write it, which by itself calls for
        // registration.
        QFile::remove(entryPath());
        QFile::remove(calls);
        // A fresh entry is registered whatever the lists say.
        for (const auto& [name, text] : c.lists) {
            QFile list(config.filePath(name));
            ASSERT_TRUE(list.open(QIODevice::WriteOnly));
            list.write(text);
        }
        ASSERT_TRUE(test::run(installUrlSchemeHandler(program)));
        EXPECT_EQ(callsMade(), QStringList{registration});

        QFile::remove(calls);
        // Now the entry is unchanged, so the lists alone decide whether xdg-mime runs.
        ASSERT_TRUE(test::run(installUrlSchemeHandler(program)));
        EXPECT_EQ(callsMade(), c.runs ? QStringList{registration} : QStringList{});
    }
}
