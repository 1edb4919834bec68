/*
 * Pins down which command lines the classifier calls read-only and which programs "allow always"
 * accepts. The fixture builds a small project on disk, with links leading in and out of it, and
 * readOnly() hands its root to isReadOnlyCommand together with the command and a working
 * directory. The option-cluster test puts the same strings through alwaysAllowProgram as well and
 * expects both to agree. The last test needs no project and asks alwaysAllowProgram alone.
 */
#include "agent/tools/ReadOnlyCommandClassifier.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace quorlai {
namespace {

// The project has to be real, since "ls outside" and "cat inside" differ by where the links lead
// on disk. gtest builds a new fixture for each test, so a link added in one is gone in the next.
class ReadOnlyCommandClassifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_project.isValid());
        // The temporary path may itself run through a link, so the root is kept in resolved form.
        m_root = QFileInfo(m_project.path()).canonicalFilePath();
        QDir(m_root).mkpath(QStringLiteral("src/inner"));
        QFile notes(m_root + QStringLiteral("/notes.md"));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        // One link leaves the project and the other stays in it: being a link is no ground for
        // refusal, its target decides.
        QFile::link(QStringLiteral("/etc"), m_root + QStringLiteral("/outside"));
        QFile::link(m_root + QStringLiteral("/notes.md"), m_root + QStringLiteral("/inside"));
    }

    bool readOnly(const QString& command, const QString& directory = QStringLiteral(".")) const {
        return isReadOnlyCommand(command, m_root, directory);
    }

    QTemporaryDir m_project;
    QString m_root;
};

TEST_F(ReadOnlyCommandClassifierTest, AcceptsOnlyHarmlessCommands) {
    // notes.txt does not exist and "cat notes.txt" still passes: a missing file inside the project
    // is no obstacle. Quotes round a plain word pass too.
    const std::vector<const char*> accepted{
        "ls -la src",
        "cat notes.txt",
        "cat notes.md",
        "echo hello world",
        "find . -name a.txt",
        "find src -type f -mtime -7",
        "rg -l foo",
        "grep -rn foo .",
        "tree -L 2",
        "du -sh .",
        "wc -l notes.md",
        "head -n 20 notes.md",
        "tail -5 notes.md",
        "'ls' \"src\"",
        "pwd",
        "which git",
        "file -b notes.md",
        "stat notes.md",
        "df -h",
        "cat inside",
        "ls src/inner",
    };
    for (const char* command : accepted) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(readOnly(QString::fromUtf8(command)));
    }
}

TEST_F(ReadOnlyCommandClassifierTest, RefusesWhatItCannotProveHarmless) {
    // One reason is enough to refuse. "cat src/../../x" starts inside, is back at the root after
    // the first "..", and leaves with the second.
    const std::vector<const char*> refused{
        // paths out of the project
        "ls -la /etc", "cat ../secret", "cat src/../../x", "ls outside", "cat outside/hostname",
        // shell syntax and unsafe characters
        "grep -r foo . | head", "ls > x", "echo $HOME", "ls *.txt", "cat ~/x", "grep --include=a.txt foo",
        "ls; rm x", "ls && ls", "echo 'a b'", "echo ''", "echo caf\xc3\xa9", "ls\n",
        // programs outside the list, case included
        "git status", "make", "./script", "LS", "sort -o out.txt in.txt", "",
        // options that write, run programs or follow links
        "find . -delete", "find -L .", "find . -exec rm {} +", "find . -fprint out", "find . -newer x -ok ls",
        "rg -L foo", "rg --pre=x foo", "rg --pre x foo", "rg --follow foo", "rg -z foo", "grep -Rn foo .",
        "grep --dereference-recursive foo", "du -L .", "du --dereference .", "tree -l", "tree -o out.txt",
        "tree -R", "tree -H base", "file -C", "file --compile", "file -p notes.md", "ls -L src",
        "stat -L notes.md", "tail -f notes.md", "cat -", "tree -I/tmp", "rg --glob=src/a foo",
        // options nobody listed as harmless
        "ls --hyperlink", "head --unknown", "wc --files0-from", "cat -Q"};
    for (const char* command : refused) {
        SCOPED_TRACE(command);
        EXPECT_FALSE(readOnly(QString::fromUtf8(command)));
    }
}

TEST_F(ReadOnlyCommandClassifierTest, PathsAreJudgedFromTheWorkingDirectory) {
    EXPECT_TRUE(readOnly(QStringLiteral("ls inner"), QStringLiteral("src")));
    // From src, ".." lands on the root, which still belongs to the project, and is refused all the
    // same.
    EXPECT_FALSE(readOnly(QStringLiteral("ls .."), QStringLiteral("src")));
    EXPECT_FALSE(readOnly(QStringLiteral("ls"), QStringLiteral("../elsewhere")));
    // Unlike the missing notes.txt, this name exists as a link, and its target lies outside: that
    // the target is absent does not make it pass.
    QFile::link(QStringLiteral("/nonexistent/target"), m_root + QStringLiteral("/dangling"));
    EXPECT_FALSE(readOnly(QStringLiteral("cat dangling")));
}

// A value attached to its letter is a path like any other: a link in the project leading out of it
// is refused whichever letter takes the value.
TEST_F(ReadOnlyCommandClassifierTest, AttachedOptionValuesStayInside) {
    QFile::link(QStringLiteral("/etc/hostname"), m_root + QStringLiteral("/cable"));
    // In "-ifcable" the value starts after f, behind the flag i. For grep, -e takes a pattern and
    // not a file, yet its value is judged in the same way.
    for (const char* command : {"grep -fcable x", "grep -ifcable x", "rg -fcable x", "grep -ecable x"}) {
        SCOPED_TRACE(command);
        EXPECT_FALSE(readOnly(QString::fromUtf8(command)));
    }
    // The counterpart is a plain file inside the project: "-fface" passes, so the refusals above
    // come from the link and not from the letter f.
    QFile face(m_root + QStringLiteral("/face"));
    ASSERT_TRUE(face.open(QIODevice::WriteOnly));
    EXPECT_TRUE(readOnly(QStringLiteral("grep -fface x")));
}

// Every letter of a short-option cluster counts: a letter that writes, runs or follows links is
// refused wherever it stands among harmless ones and after an attached number.
TEST_F(ReadOnlyCommandClassifierTest, EveryLetterOfAnOptionClusterIsJudged) {
    struct Program {
        const char* name;
        const char* harmless; // two letters each program allows
        const char* refused;  // letters it does not (writing, running or link-following where it has them)
        const char* operands;
    };
    // Letters are judged per program: L is harmless for pwd and refused for ls, l is harmless for
    // ls and refused for tree. The same operands serve the accepted and the refused clusters, so a
    // refusal comes from the added letter.
    const std::vector<Program> programs{
        {"ls", "la", "L", "src"},
        {"cat", "nA", "Q", "notes.md"},
        {"head", "qv", "f", "notes.md"},
        {"tail", "qv", "fF", "notes.md"},
        {"wc", "lw", "x", "notes.md"},
        {"pwd", "LP", "x", ""},
        {"echo", "ne", "x", "hello"},
        {"which", "as", "x", "git"},
        {"tree", "ad", "oRlH", ""},
        {"rg", "in", "Lz", "foo"},
        {"grep", "in", "R", "foo notes.md"},
        {"file", "bi", "CpzL", "notes.md"},
        {"stat", "ft", "L", "notes.md"},
        {"du", "sh", "L", "."},
        {"df", "ah", "q", ""},
    };
    for (const Program& program : programs) {
        const QString a = QString::fromLatin1(program.harmless).left(1);
        const QString b = QString::fromLatin1(program.harmless).mid(1, 1);
        auto command = [&](const QString& cluster) {
            return QStringLiteral("%1 -%2 %3")
                .arg(QLatin1String(program.name), cluster, QLatin1String(program.operands))
                .trimmed();
        };
        // For ls these are "-la" and "-l5a": a digit between the letters does not spoil a harmless
        // cluster.
        for (const QString& cluster : {a + b, a + QStringLiteral("5") + b}) {
            SCOPED_TRACE(command(cluster).toStdString());
            EXPECT_TRUE(readOnly(command(cluster)));
            EXPECT_EQ(alwaysAllowProgram(command(cluster)), QString::fromLatin1(program.name));
        }
        for (const QChar letter : QString::fromLatin1(program.refused)) {
            const QString x(letter);
            // For ls and the letter L these are "-Lla", "-lLa", "-laL", "-l5L" and "-l12aL".
            for (const QString& cluster : {x + a + b, a + x + b, a + b + x, a + QStringLiteral("5") + x,
                                           a + QStringLiteral("12") + b + x}) {
                SCOPED_TRACE(command(cluster).toStdString());
                EXPECT_FALSE(readOnly(command(cluster)));
                EXPECT_FALSE(alwaysAllowProgram(command(cluster)));
            }
        }
    }
}

// The programs "allow always" knows by their dangerous letters alone: git's writing subcommand
// options and tar's folder and program options.
TEST(AlwaysAllowProgramTest, ADangerousLetterAnywhereInAClusterIsRefused) {
    // The letter counts even where the program would read it as a value: in "tar -xvfC", tar takes
    // C as the archive name after f, and the command is still refused. The last row has its C in a
    // second cluster, behind an operand.
    const std::vector<std::pair<const char*, bool>> cases{
        {"git branch -av", true},       {"git branch -Dv", false},      {"git branch -vD", false},
        {"git branch -avd", false},     {"git grep -ni foo", true},     {"git grep -niO foo", false},
        {"git grep -In5O foo", false},  {"tar -tvf a.tar", true},       {"tar -Cxvf dir a.tar", false},
        {"tar -xCvf dir a.tar", false}, {"tar -xvfC a.tar dir", false}, {"tar -xvf a.tar -vC dir", false},
    };
    for (const auto& [command, allowed] : cases) {
        SCOPED_TRACE(command);
        EXPECT_EQ(alwaysAllowProgram(QString::fromLatin1(command)).has_value(), allowed);
    }
}

} // namespace
} // namespace quorlai
