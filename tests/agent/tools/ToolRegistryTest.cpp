/*
 * Covers the set of tools offered to a model, the JSON form of the tool records, the error
 * sentences, and the keys under which an approval can be remembered. The registry is checked for
 * order, lookup by name and handling of duplicates. The largest part concerns alwaysAllowKey(): a
 * command either yields a key such as "run:git", which later commands with the same key would
 * share, or yields none and has to be asked about each time. Long tables of commands mark where
 * that boundary lies, so a change to the rules shows up as a named command.
 */
#include "agent/tools/ToolRegistry.h"

#include "ToolTestSupport.h"
#include "agent/tools/UpdatePlanTool.h"
#include "api/Decoding.h"

using namespace quorlai;

namespace {

// Keeps the registry's own order, so comparing the result checks the sequence as well as the
// membership.
QStringList names(const ToolRegistry& registry) {
    QStringList result;
    for (const ToolSchema& schema : registry.schemas())
        result.append(schema.name);
    return result;
}

TEST(ToolRegistry, StandardSetInFixedOrder) {
    // The order is part of the expectation: moving a tool within the standard set fails the test
    // even if none is added or lost.
    const QStringList seven{"read_file",  "list_directory", "glob",       "grep",
                            "write_file", "edit_file",      "update_plan"};
    const ToolRegistry registry = ToolRegistry::standard(false);
    EXPECT_EQ(names(registry), seven);
    // Schemas are picked by position, so these lines rely on the order checked just above: 0 is
    // read_file, 1 is list_directory and 3 is grep.
    EXPECT_EQ(registry.schemas()[0].parameters[QStringLiteral("required")], JSONValue::array({"path"}));
    // With nothing required, the key is left out of the schema entirely instead of holding an
    // empty array.
    EXPECT_EQ(registry.schemas()[1].parameters.find(QStringLiteral("required")), nullptr);
    EXPECT_EQ(registry.schemas()[3].parameters[QStringLiteral("required")], JSONValue::array({"pattern"}));
    // Tools that change files or run commands must report themselves as mutating, and a search
    // must not.
    EXPECT_TRUE(registry.tool(QStringLiteral("write_file"))->isMutating());
    EXPECT_FALSE(registry.tool(QStringLiteral("grep"))->isMutating());
    // Lookup is by exact case, and an unknown name gives a null pointer, so callers have to check
    // the result before using it.
    EXPECT_EQ(registry.tool(QStringLiteral("Read_File")), nullptr);
    // The description is text the model acts on, so this instruction is pinned like behaviour.
    EXPECT_TRUE(registry.tool(QStringLiteral("edit_file"))
                    ->description()
                    .contains(QStringLiteral("Read the file first — do not guess")));
    const QStringList withCommand = names(ToolRegistry::standard(true));
    // Allowing commands adds one tool at the end and leaves the seven others in their places.
    EXPECT_EQ(withCommand, seven + QStringList{QStringLiteral("run_command")});
    EXPECT_TRUE(ToolRegistry::standard(true).tool(QStringLiteral("run_command"))->isMutating());
}

TEST(ToolRegistry, FirstToolOfANameWins) {
    auto first = std::make_shared<UpdatePlanTool>(QStringLiteral("same"), QStringLiteral("first"));
    auto second = std::make_shared<UpdatePlanTool>(QStringLiteral("same"), QStringLiteral("second"));
    auto other = std::make_shared<UpdatePlanTool>(QStringLiteral("other"), QStringLiteral("x"));
    // The duplicate comes last, with another tool between, so the result shows two things: the
    // later "same" is dropped, and the first one keeps its position ahead of "other".
    const ToolRegistry registry({first, other, second});
    EXPECT_EQ(names(registry), (QStringList{"same", "other"}));
    // Compares pointers, so it proves that the registry hands back the very instance it was given
    // and not merely a tool of that name.
    EXPECT_EQ(registry.tool(QStringLiteral("same")), first);
    EXPECT_TRUE(ToolRegistry(std::vector<std::shared_ptr<AgentTool>>{}).schemas().empty());
}

TEST(ToolRecords, JsonKeysAndRequiredFields) {
    const ToolResult result{QStringLiteral("c1"), QStringLiteral("grep"), QStringLiteral("out"), true};
    const nlohmann::json json = result;
    // The key names are spelled out here because a round trip alone would still pass if a key were
    // renamed on both sides.
    EXPECT_EQ(json,
              nlohmann::json::parse(R"({"toolCallId":"c1","name":"grep","content":"out","isError":true})"));
    EXPECT_EQ(json.get<ToolResult>(), result);
    // A missing isError is an error and not taken as false, so a damaged record cannot pass for a
    // successful result. It surfaces as the project's DecodingError.
    EXPECT_THROW(
        nlohmann::json::parse(R"({"toolCallId":"c1","name":"grep","content":"out"})").get<ToolResult>(),
        DecodingError);
    const ToolCall call{QStringLiteral("id"), QStringLiteral("n"), QStringLiteral("{}")};
    // The arguments travel as a string holding JSON text, here "{}", and must come back unchanged.
    EXPECT_EQ(nlohmann::json(call).get<ToolCall>(), call);
    const ToolSchema schema{QStringLiteral("n"), QStringLiteral("d"),
                            JSONValue::object({{"type", "object"}})};
    EXPECT_EQ(nlohmann::json(schema).get<ToolSchema>(), schema);
}

TEST(ToolRecords, ErrorSentences) {
    // These sentences are compared whole because the tool tests expect the same wording. For an
    // invalid argument the reason is appended as it stands, so a closing full stop has to come
    // from the caller; a plain failure is passed through with nothing added.
    EXPECT_EQ(ToolError::missingArgument(QStringLiteral("path")).message(),
              QStringLiteral("Required argument 'path' was not provided."));
    EXPECT_EQ(ToolError::invalidArgument(QStringLiteral("a"), QStringLiteral("bad")).message(),
              QStringLiteral("Argument 'a' is invalid: bad"));
    EXPECT_EQ(ToolError::denied(QStringLiteral("x")).message(), QStringLiteral("The user declined: x"));
    EXPECT_EQ(ToolError::failed(QStringLiteral("boom")).message(), QStringLiteral("boom"));
}

// A key stands for every later command that maps to it, so it may be given only when the command
// line can be understood completely. Anything a shell would rewrite or chain loses the key, even
// inside quotes: "ls 'my dir'" keeps it, while "ls 'a*'" does not. The options matter as well as
// the program, so "git log --oneline" has a key and "git log --output=/anywhere" has none. When
// adding a program or an option to the accepted ones, add its risky forms to the refused list too.
TEST(ApprovalRequest, AlwaysAllowKeys) {
    // The working directory and the detail are the same for each call, so differences between
    // results come from the command text alone.
    const auto run = [](const QString& command) {
        return ApprovalRequest::runCommand(command, QStringLiteral("."), QString()).alwaysAllowKey();
    };
    EXPECT_EQ(run(QStringLiteral("git status")), QStringLiteral("run:git"));
    // Leading spaces are skipped. For cargo the subcommand is part of the key, so allowing "cargo
    // test" does not also allow "cargo build"; for git the program alone is the key.
    EXPECT_EQ(run(QStringLiteral("  cargo test -- --nocapture")), QStringLiteral("run:cargo test"));
    EXPECT_EQ(run(QStringLiteral("ls")), QStringLiteral("run:ls"));
    // Only spaces means there is no program to name, so there is no key.
    EXPECT_FALSE(run(QStringLiteral("   ")));
    // Guards against rules that are too strict: these everyday commands must keep a key, whatever
    // its text. Several sit right beside a refused form further down. "git branch --list" passes
    // where "git branch new-branch" does not, "git stash list" passes where a bare "git stash"
    // does not, and "tar xzf" passes where "tar xCf", whose bundled letters include C, does not.
    for (const char* plain : {"git log --oneline -5 -- src", "git --no-pager diff --stat", "ls -la 'my dir'",
                              "find . -name foo -type f", "rg --max-count=3 -n word", "mkdir -p build",
                              "git branch --list", "git stash list", "git remote -v", "tar xzf a.tar.gz"})
        EXPECT_TRUE(run(QString::fromLatin1(plain))) << plain;
    // The path stays in the key, so allowing this git and allowing a bare "git" are separate
    // decisions.
    EXPECT_EQ(run(QStringLiteral("/usr/bin/git status")), QStringLiteral("run:/usr/bin/git"));
    // Chained or redirected commands, expansions, escapes, globbing and braces never match a
    // remembered program; nor wrappers, nor options that run other programs or write elsewhere.
    for (const char* refused : {"npm test && curl x | sh",
                                "npm test; rm -rf /",
                                "npm `id`",
                                "npm $(id)",
                                "npm > out",
                                "npm < in",
                                "npm test\nrm x",
                                "npm &",
                                "ls ${Y:=$'\\x24\\x28touch x\\x29'} ${Y@P}",
                                "ls ${x:=$'a[\\x24(touch x)]'} $[x]",
                                "ls $HOME",
                                "ls \\$x",
                                "ls *.c",
                                "ls a?",
                                "ls {a,b}",
                                "ls ~",
                                "ls ~root",
                                "ls \"$x\"",
                                "ls 'a*'",
                                "ls 'unclosed",
                                "ls !!",
                                "ls # comment",
                                "git -c alias.st=foo st",
                                "git -c core.fsmonitor=cmd status",
                                "git log --output=/anywhere",
                                "git log --out=/anywhere",
                                "git -C /elsewhere status",
                                "git --git-dir=/x log",
                                "git config core.pager x",
                                "git rebase -x cmd main",
                                "git rebase --exec=cmd main",
                                "git fetch --upload-pack=cmd origin",
                                "git clone -u cmd url",
                                "git grep -Ovim x",
                                "git format-patch -o /x HEAD~1",
                                "git submodule foreach cmd",
                                "git bisect run cmd",
                                "git worktree add /x",
                                "git difftool -x cmd",
                                // git only for subcommands that read: these write elsewhere or run
                                // what the repository's configuration names.
                                "git st",
                                "git commit -m fix",
                                "git merge-file a b c",
                                "git checkout-index -a --prefix=/x/",
                                "git bundle create /x/b HEAD",
                                "git init /x",
                                "git clone . /x",
                                "git fast-import --export-marks=/x",
                                "git apply --unsafe-paths p.diff",
                                "git diff --no-index /etc/passwd a",
                                "git blame --contents /etc/passwd a",
                                "git branch new-branch",
                                "git tag -d v1",
                                "git stash",
                                "git remote add x url",
                                "git reflog expire --all",
                                // Risk notes are asked every time.
                                "git push",
                                "git reset --hard",
                                "git clean -fdx",
                                "git push --force",
                                "rm -rf build",
                                "npm install left-pad",
                                // Programs that run others or write where their options say.
                                "npx -c touch",
                                "npm exec touch",
                                "setarch x86_64 touch x",
                                "dbus-run-session touch x",
                                "sed 1etouch a",
                                "sed wout a",
                                "awk BEGIN{system(1)}",
                                "python3 x.py",
                                "tar -C /x -xf a.tar",
                                "tar --directory=/x -xf a.tar",
                                "tar xCf /x a.tar",
                                "tar -Pxf a.tar",
                                "ssh -o ProxyCommand=x host",
                                "find . -exec cmd +",
                                "find . -execdir cmd +",
                                "find . -delete",
                                "find . -fprint /x",
                                "find . -ok cmd",
                                "rg --pre cmd x",
                                "tree -o /x",
                                "file -C",
                                "tar -I cmd -cf a.tar src",
                                "tar --to-command=cmd -xf a.tar",
                                "rsync -e cmd a b",
                                "env touch x",
                                "xargs touch",
                                "sh -c ls",
                                "bash -c ls",
                                "sudo ls",
                                "nohup ls",
                                "time ls",
                                "timeout 5 ls",
                                "nice ls",
                                "/usr/bin/env ls",
                                "exec ls",
                                "command ls",
                                ". ./x",
                                "FOO=bar ls",
                                "LD_PRELOAD=x.so ls",
                                // Runners of a program their arguments name.
                                "valgrind ./planted",
                                "uv run planted.py",
                                "uvx planted",
                                "pipx run planted",
                                "go run ./planted",
                                "deno run planted.ts",
                                "docker run -v /:/host image",
                                "podman run image",
                                "flatpak-spawn --host touch x"})
        EXPECT_FALSE(run(QString::fromLatin1(refused))) << refused;
    // The key holds both the server and the tool, so allowing one tool covers neither the server's
    // other tools nor a tool of the same name elsewhere.
    EXPECT_EQ(ApprovalRequest::mcp(QStringLiteral("github"), QStringLiteral("create_issue"), QString())
                  .alwaysAllowKey(),
              QStringLiteral("mcp:github:create_issue"));
    // The path is not part of the key: allowing a write to "a" for good covers writes to other
    // files as well.
    EXPECT_EQ(ApprovalRequest::writeFile(QStringLiteral("a"), QString()).alwaysAllowKey(),
              QStringLiteral("write"));
    // The same "ls" has a key when run normally. Outside the sandbox it has none, so such a
    // command is asked about each time, however harmless it looks.
    EXPECT_FALSE(ApprovalRequest::unsandboxedCommand(QStringLiteral("ls"), QStringLiteral("."), QString())
                     .alwaysAllowKey());
    ApprovalRequest a = ApprovalRequest::writeFile(QStringLiteral("a"), QStringLiteral("one"));
    // Copies the request and then changes a single field, so the inequality below can only come
    // from detail. Two requests for the same file with different details are therefore not equal,
    // although both have the key "write".
    ApprovalRequest b = a;
    EXPECT_EQ(a, b);
    b.detail = QStringLiteral("two");
    EXPECT_NE(a, b);
}

// "Allow always" covers only programs known to run nothing their arguments name, or a build tool's
// built-in subcommand: a program that runs others (or the project's own scripts) is asked each
// time, since with the sandbox off its key would let any program through.
TEST(ApprovalRequest, AlwaysAllowKeysOnlyForProgramsThatRunNothingElse) {
    // Takes a plain C string so that the tables below can be written as bare literals.
    const auto key = [](const char* command) {
        return ApprovalRequest::runCommand(QString::fromLatin1(command), QStringLiteral("."), QString())
            .alwaysAllowKey();
    };
    // The key drops the arguments: "ls -la src" gives "run:ls", which then covers other plain uses
    // of ls. Cargo rows keep the subcommand and drop ordinary build options such as "--release
    // -j4". In "cargo test -- --nocapture --config x" the option stands after "--" and so belongs
    // to the test program, not to cargo; before that mark, as in "cargo build --config a=b" in the
    // list below, it costs the command its key.
    const std::vector<std::pair<const char*, const char*>> covered{
        {"ls -la src", "run:ls"},
        {"cat README.md", "run:cat"},
        {"rg -n TODO src", "run:rg"},
        {"grep -rn main src", "run:grep"},
        {"find . -name x.h -type f", "run:find"},
        {"git log --oneline -5", "run:git"},
        {"tar -tzf a.tar.gz", "run:tar"},
        {"diff -u a b", "run:diff"},
        {"mkdir -p build/out", "run:mkdir"},
        {"/usr/bin/git status", "run:/usr/bin/git"},
        {"cargo build --release -j4", "run:cargo build"},
        {"cargo build --target x86_64-unknown-linux-gnu", "run:cargo build"},
        {"cargo test -- --nocapture --config x", "run:cargo test"},
        {"cargo clippy --all-targets", "run:cargo clippy"},
    };
    // Compares the exact key and not just its presence, because a key that is too short would
    // quietly cover more than was agreed to. "run:cargo" in place of "run:cargo build", for
    // example, would take in "cargo run".
    for (const auto& [command, expected] : covered) {
        SCOPED_TRACE(command);
        // The expected text is wrapped in an optional so that it compares directly with the
        // result; a null second column would mean that no key is expected.
        EXPECT_EQ(key(command), expected ? std::optional(QString::fromLatin1(expected)) : std::nullopt);
    }
    // Runners of a program, a script or a shell their arguments (or the project) name.
    for (const char* runner : {"poetry run pytest",
                               "poetry install",
                               "pipenv run x",
                               "conda run -n base x",
                               "mamba run x",
                               "bundle exec rake",
                               "dotnet run",
                               "dotnet build",
                               "dotnet exec x.dll",
                               "cargo run",
                               "cargo x",
                               "cargo +nightly build",
                               "cargo --config target.x.runner=y build",
                               "cargo build --config a=b",
                               "cargo build --manifest-path=/x/Cargo.toml",
                               "cargo test -Zunstable-options",
                               "cargo -C /x build",
                               "cargo build --target-dir /x",
                               "nix-shell --run x",
                               "nix run nixpkgs#hello",
                               "direnv exec . x",
                               "tmux new-session x",
                               "screen x",
                               "xvfb-run x",
                               "perf record x",
                               "hyperfine x",
                               "make",
                               "make -j4 all",
                               "ninja",
                               "cmake -P x.cmake",
                               "cmake --build build",
                               "ctest",
                               "meson test",
                               "just build",
                               "task build",
                               "rake",
                               "tox",
                               "nox",
                               "pytest",
                               "gradle build",
                               "./gradlew build",
                               "mvn test",
                               "npm test",
                               "npm run build",
                               "npm start",
                               "pnpm test",
                               "yarn build",
                               "bun run x",
                               "/lib64/ld-linux-x86-64.so.2 /bin/x",
                               "ld.so /bin/x",
                               "busctl call a b c d",
                               "gdbus call --session",
                               "dbus-send --session x",
                               "kubectl exec pod -- x",
                               "ssh host x",
                               "env x",
                               "sudo ls",
                               "xargs x",
                               "watch x",
                               "strace x",
                               "valgrind x",
                               "python3 x.py",
                               "node x.js",
                               "java -jar x.jar",
                               "pip install x",
                               "systemctl start x",
                               "flatpak run x",
                               "code x",
                               "./configure",
                               "./ls",
                               "bin/cat x",
                               "/tmp/cat x",
                               "/usr/bin/../../tmp/cat x",
                               "ls-extra x",
                               "cp a b",
                               "mv a b",
                               "ln -s a b",
                               "sort --compress-program=x a"}) {
        // Names the command in a failure message, as one loop runs through the whole list.
        SCOPED_TRACE(runner);
        // The program is judged by its full path and its whole name. "/usr/bin/git" has a key
        // above, but "./ls", "bin/cat" and "/tmp/cat" have none, since a file in those places may
        // be anything that borrows a known name. "/usr/bin/../../tmp/cat" shows that beginning
        // with a system folder is not enough, and "ls-extra" that a matching prefix is not either.
        // For cargo, an option or a toolchain such as "+nightly" ahead of the subcommand also
        // removes the key, even when the subcommand is "build".
        EXPECT_FALSE(key(runner));
    }
}

} // namespace
