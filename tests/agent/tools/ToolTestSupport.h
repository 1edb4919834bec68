/*
 * Runs agent tools against a real temporary folder and keeps what they ask for and report in
 * memory. ProjectFixture builds a ToolContext from its recorders, hands it to the tool's execute,
 * and waits for the result or the thrown Error. A test sets up files and the approval decision
 * first, runs a tool, then compares the disk with the recorded requests, edits, plans or subagent
 * calls. The recorders are shared by the runs of one test, so their lists grow from call to call.
 */
#pragma once

#include "agent/tools/AgentTool.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace quorlai::test {

// Answers every approval with a fixed decision and keeps the requests.
class ScriptedApprovals : public ApprovalRequesting {
public:
    ApprovalDecision decision = ApprovalDecision::allowOnce;
    std::vector<ApprovalRequest> requests;

    // The request is stored before the answer is given, so a denied one is counted too.
    QCoro::Task<ApprovalDecision> requestApproval(ApprovalRequest request) override {
        requests.push_back(std::move(request));
        co_return decision;
    }
};

class RecordingCheckpoints : public CheckpointStore {
public:
    std::vector<PendingEdit> edits;

    QCoro::Task<void> appendEdit(PendingEdit edit) override {
        edits.push_back(std::move(edit));
        co_return;
    }
};

class RecordingPlan : public PlanRecording {
public:
    std::vector<std::vector<AgentTask>> plans;

    QCoro::Task<void> recordPlan(std::vector<AgentTask> tasks) override {
        plans.push_back(std::move(tasks));
        co_return;
    }
};

class RecordingSubagents : public SubagentRunning {
public:
    std::vector<SubagentRequest> requests;

    QCoro::Task<ToolOutput> runSubagent(SubagentRequest request) override {
        // Copied, not moved, because the description is still read for the report below.
        requests.push_back(request);
        co_return ToolOutput{QStringLiteral("report of ") + request.description,
                             QStringLiteral("Subagent done"), std::nullopt, std::nullopt};
    }
};

// A real temporary project folder with a context whose bridges record what the tools do.
class ProjectFixture : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Canonical, so that expected paths still match when the temporary folder is itself reached
    // through a link.
    QString root() const { return QFileInfo(m_dir.path()).canonicalFilePath(); }
    QString pathOf(const QString& relative) const { return root() + QLatin1Char('/') + relative; }

    // The assertion ends only this helper, not the calling test. The bytes are flushed when the
    // QFile goes out of scope.
    void write(const QString& relative, const QByteArray& bytes) {
        const QString path = pathOf(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    void mkdir(const QString& relative) { QDir().mkpath(pathOf(relative)); }
    // A file that cannot be opened also reads as empty; use exists() to tell the two apart.
    QByteArray read(const QString& relative) const {
        QFile file(pathOf(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool exists(const QString& relative) const { return QFileInfo::exists(pathOf(relative)); }

    ToolContext context() const {
        return ToolContext{
            WorkspaceScope(root()), approvals, checkpoints, plan, readableRoots, subagents, {}, {}, {}};
    }

    ToolOutput run(AgentTool& tool, const JSONValue& arguments) {
        // Qualified because the member run hides the namespace's function of that name.
        return test::run(tool.execute(arguments, context()));
    }

    // The sentence of the error the call throws; empty when it succeeds.
    QString failure(AgentTool& tool, const JSONValue& arguments) {
        try {
            run(tool, arguments);
        } catch (const Error& error) {
            return error.message();
        }
        return QString();
    }

    QTemporaryDir m_dir;
    std::shared_ptr<ScriptedApprovals> approvals = std::make_shared<ScriptedApprovals>();
    std::shared_ptr<RecordingCheckpoints> checkpoints = std::make_shared<RecordingCheckpoints>();
    std::shared_ptr<RecordingPlan> plan = std::make_shared<RecordingPlan>();
    std::shared_ptr<RecordingSubagents> subagents = std::make_shared<RecordingSubagents>();
    QStringList readableRoots;
};

} // namespace quorlai::test

// QString lives in the global namespace, and GoogleTest finds PrintTo by the argument's namespace,
// so this stays outside quorlai::test.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << text.toStdString();
}
