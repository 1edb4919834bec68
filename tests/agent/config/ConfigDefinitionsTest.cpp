/*
 * Pins down how ProjectConfigLoader turns the JSON of hooks.json and mcp.json into hook and server
 * definitions. Each test passes JSON text through hooksOf or serversOf, which return the
 * definitions together with the problem messages, and compares both. The InvalidFiles tests cover
 * input refused as a whole with a single message. The Entries tests mix good and bad entries,
 * where a bad one is reported and left out while the others still load. The last test fixes the
 * order of server names.
 */
#include "agent/config/ProjectConfigLoader.h"

#include <gtest/gtest.h>

using namespace quorlai;

namespace {

// The expected messages show .quorlai/hooks.json and .quorlai/mcp.json, without the /nowhere part
// in front.
const QString kRoot = QStringLiteral("/nowhere/.quorlai");

// A helper fills either hooks or servers and leaves the other empty; problems is used by both.
struct Loaded {
    std::vector<HookDefinition> hooks;
    std::vector<MCPServerConfig> servers;
    QStringList problems;
};

// The text ends at its first NUL byte, because QByteArray is built from a plain C string.
Loaded hooksOf(const char* json) {
    Loaded result;
    result.hooks = ProjectConfigLoader().loadHooks(kRoot, ProjectConfigOrigin::project, QByteArray(json),
                                                   result.problems);
    return result;
}

Loaded serversOf(const char* json) {
    Loaded result;
    result.servers = ProjectConfigLoader().loadMCPServers(kRoot, ProjectConfigOrigin::project,
                                                          QByteArray(json), result.problems);
    return result;
}

TEST(HookDefinitions, InvalidFiles) {
    // Covers a missing or wrongly typed "hooks" value, broken or trailing text, empty input and,
    // with \xff, bytes that are not UTF-8. Each must give exactly one message for the file.
    for (const char* json : {"{}", "[]", "{\"hooks\": {}}", "{\"hooks\": [", "", "  \n", "null", "\"hooks\"",
                             "{\"hooks\": []} trailing", "{\"hooks\": [],}", "{\"hooks\": [\"\xff\"]}"}) {
        SCOPED_TRACE(json);
        const Loaded loaded = hooksOf(json);
        EXPECT_TRUE(loaded.hooks.empty());
        EXPECT_EQ(loaded.problems, QStringList{QStringLiteral(".quorlai/hooks.json: not valid hooks JSON")});
    }
    // An empty list is valid, unlike the missing list in "{}" above, and so reports nothing.
    const Loaded empty = hooksOf("{\"hooks\": []}");
    EXPECT_TRUE(empty.hooks.empty());
    EXPECT_TRUE(empty.problems.isEmpty());
    // No data at all (nullopt) is not a problem, while the empty text in the loop above is one.
    QStringList problems;
    EXPECT_TRUE(
        ProjectConfigLoader().loadHooks(kRoot, ProjectConfigOrigin::project, std::nullopt, problems).empty());
    EXPECT_TRUE(problems.isEmpty());
}

TEST(HookDefinitions, Entries) {
    // Entries 1 to 5 are refused and 6 to 13 load. Adding or moving an entry shifts the numbers in
    // the expected messages and in the generated names.
    const Loaded loaded = hooksOf(R"({"hooks": [
        {"event": "stop", "command": "a"},
        " Stop",
        {"event": "Stop", "command": "   "},
        {"event": "Stop"},
        {},
        {"event": "PreToolUse", "command": "  lint  ", "timeoutSeconds": 0, "matcher": ""},
        {"event": "PostToolUse", "command": "b", "timeoutSeconds": 5000, "name": "fmt", "matcher": "Edit|Write"},
        {"event": "Stop", "command": "c", "timeoutSeconds": 2.9, "name": 7},
        {"event": "SessionStart", "command": "d", "timeoutSeconds": "30"},
        {"event": "UserPromptSubmit", "command": "e", "timeoutSeconds": "30s"},
        {"event": "Stop", "command": "f", "timeoutSeconds": true},
        {"event": "Stop", "command": "g", "timeoutSeconds": -4, "extra": [1]},
        {"event": "Stop", "command": "${env:HOME}/h", "timeoutSeconds": 1e300}
    ]})");
    // Numbers count from 1. Event names are case-sensitive ("stop" is unknown), an entry that is
    // not an object counts as an unknown event, and {} reports only its event, not its missing
    // command as well. A command of spaces alone counts as none.
    const QString path = QStringLiteral(".quorlai/hooks.json: hook ");
    EXPECT_EQ(loaded.problems, (QStringList{path + QStringLiteral("1 has an unknown event"),
                                            path + QStringLiteral("2 has an unknown event"),
                                            path + QStringLiteral("3 has no command"),
                                            path + QStringLiteral("4 has no command"),
                                            path + QStringLiteral("5 has an unknown event")}));
    // The origin is left out because it is the same for each hook and is checked directly in the
    // loop.
    struct Expected {
        QString name;
        HookEvent event;
        std::optional<QString> matcher;
        QString command;
        double timeout;
    };
    const std::vector<Expected> expected = {
        {QStringLiteral("PreToolUse hook 6"), HookEvent::preToolUse, QString(), QStringLiteral("  lint  "),
         1},
        {QStringLiteral("fmt"), HookEvent::postToolUse, QStringLiteral("Edit|Write"), QStringLiteral("b"),
         600},
        {QStringLiteral("7"), HookEvent::stop, std::nullopt, QStringLiteral("c"), 2},
        {QStringLiteral("SessionStart hook 9"), HookEvent::sessionStart, std::nullopt, QStringLiteral("d"),
         30},
        {QStringLiteral("UserPromptSubmit hook 10"), HookEvent::userPromptSubmit, std::nullopt,
         QStringLiteral("e"), 60},
        {QStringLiteral("Stop hook 11"), HookEvent::stop, std::nullopt, QStringLiteral("f"), 60},
        {QStringLiteral("Stop hook 12"), HookEvent::stop, std::nullopt, QStringLiteral("g"), 1},
        {QStringLiteral("Stop hook 13"), HookEvent::stop, std::nullopt, QStringLiteral("${env:HOME}/h"), 60},
    };
    // Stops the test on a different count, since the loop would otherwise index past the end of
    // loaded.hooks.
    ASSERT_EQ(loaded.hooks.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // This index counts loaded hooks from 0, so 0 in a failure means entry 6 of the JSON.
        SCOPED_TRACE(i);
        const HookDefinition& hook = loaded.hooks[i];
        EXPECT_EQ(hook.name, expected[i].name);
        EXPECT_EQ(hook.event, expected[i].event);
        // An empty matcher in the JSON stays a set, empty value; only an absent one is nullopt.
        EXPECT_EQ(hook.matcher, expected[i].matcher);
        EXPECT_EQ(hook.command, expected[i].command);
        EXPECT_EQ(hook.timeout, expected[i].timeout);
        EXPECT_EQ(hook.origin, ProjectConfigOrigin::project);
    }
}

TEST(MCPServerDefinitions, InvalidFiles) {
    // "mcpServers" has to be an object, so the list form that hooks.json uses is refused here, and
    // so is another key such as "servers".
    for (const char* json :
         {"{}", "[]", "{\"mcpServers\": []}", "{\"mcpServers\": 1}", "", "{", "{\"servers\": {}}"}) {
        SCOPED_TRACE(json);
        const Loaded loaded = serversOf(json);
        EXPECT_TRUE(loaded.servers.empty());
        EXPECT_EQ(loaded.problems, QStringList{QStringLiteral(".quorlai/mcp.json: not valid MCP JSON")});
    }
    // An object without servers is valid and reports nothing.
    const Loaded empty = serversOf("{\"mcpServers\": {}}");
    EXPECT_TRUE(empty.servers.empty());
    EXPECT_TRUE(empty.problems.isEmpty());
}

TEST(MCPServerDefinitions, Entries) {
    // The names are deliberately out of order, and the values mix types to show which ones are
    // converted and which are dropped.
    const Loaded loaded = serversOf(R"({"mcpServers": {
        "zeta": {"command": "${env:HOME}/bin/server", "args": ["--port", 8080, true, null, ["x"], {"a": 1}, 2.5],
                 "env": {"DEBUG": 1, "OPTS": {"a": 1}, "LIST": [1], "NONE": null, "TOKEN": "${env:TOKEN}"},
                 "disabled": "YES"},
        "Alpha": {"command": "a", "url": "http://ignored", "disabled": 1, "args": "not a list", "env": []},
        "beta": {"command": "", "url": "https://host/mcp", "headers": {"X-Team": "t", "X-N": 2, "X-O": {}},
                 "disabled": "off"},
        "empty": {},
        "neither": {"type": "stdio", "disabled": true},
        "scalar": "npx server",
        "on": {"url": "http://h", "disabled": false},
        "yes": {"url": "http://h", "disabled": true, "type": "http"}
    }})");
    // An entry that is not an object ("scalar") gets the same message as one lacking both fields,
    // and "neither" is reported even though it is disabled.
    const QString prefix = QStringLiteral(".quorlai/mcp.json: server \"");
    EXPECT_EQ(loaded.problems,
              (QStringList{prefix + QStringLiteral("empty\" has neither command nor url"),
                           prefix + QStringLiteral("neither\" has neither command nor url"),
                           prefix + QStringLiteral("scalar\" has neither command nor url")}));
    const auto server = [](QString name, MCPServerConfig::Transport transport, bool disabled) {
        return MCPServerConfig{std::move(name), std::move(transport), disabled, ProjectConfigOrigin::project};
    };
    // Listed in sorted order, not in that of the JSON. Alpha has both a command and a url, and the
    // command wins; beta's empty command gives way to its url. Numbers and booleans become text
    // (8080 to "8080"), while null, lists and objects are dropped from args, env and headers. As
    // "disabled", 1 and "YES" count as true and "off" as false.
    const std::vector<MCPServerConfig> expected = {
        server(QStringLiteral("Alpha"), MCPServerConfig::Stdio{QStringLiteral("a"), {}, {}}, true),
        server(QStringLiteral("beta"),
               MCPServerConfig::Http{QStringLiteral("https://host/mcp"),
                                     {{QStringLiteral("X-N"), QStringLiteral("2")},
                                      {QStringLiteral("X-Team"), QStringLiteral("t")}}},
               false),
        server(QStringLiteral("on"), MCPServerConfig::Http{QStringLiteral("http://h"), {}}, false),
        server(QStringLiteral("yes"), MCPServerConfig::Http{QStringLiteral("http://h"), {}}, true),
        server(QStringLiteral("zeta"),
               MCPServerConfig::Stdio{QStringLiteral("${env:HOME}/bin/server"),
                                      {QStringLiteral("--port"), QStringLiteral("8080"),
                                       QStringLiteral("true"), QStringLiteral("2.5")},
                                      {{QStringLiteral("DEBUG"), QStringLiteral("1")},
                                       {QStringLiteral("TOKEN"), QStringLiteral("${env:TOKEN}")}}},
               true),
    };
    EXPECT_EQ(loaded.servers, expected);
}

// The names mix both spellings of the accented letter: e plus a combining accent, and the single
// character U+00E9.
TEST(MCPServerDefinitions, NamesSortByCodePointAfterNormalization) {
    // A decomposed "é" sorts as the precomposed one (after "f"), and "Z" before "a".
    const Loaded loaded =
        serversOf("{\"mcpServers\": {\"e\xcc\x81z\": {\"url\": \"u\"}, \"f\": {\"url\": \"u\"}, "
                  "\"Z\": {\"url\": \"u\"}, \"\xc3\xa9\x61\": {\"url\": \"u\"}, \"a\": {\"url\": \"u\"}}}");
    QStringList names;
    for (const MCPServerConfig& s : loaded.servers)
        names.append(s.name);
    // Normalized, the last two both begin with U+00E9, so their second letters decide: a before z.
    // The decomposed name is expected back as written, so normalization affects the order only.
    // The a is spelled \x61 because a plain a after \xa9 would be read as another hex digit.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Z"), QStringLiteral("a"), QStringLiteral("f"),
                                  QString::fromUtf8("\xc3\xa9\x61"), QString::fromUtf8("e\xcc\x81z")}));
}

} // namespace
