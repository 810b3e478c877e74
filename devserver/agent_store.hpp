#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

struct sqlite3;

namespace wardline::devserver {

// What a registration brings.
struct NewAgent {
    std::string hardwareId{};
    bool threatResponse = false;
    std::string friendlyName{};
    std::string hostingType{};
    std::string os{};
};

// One stored agent.
struct AgentRecord {
    std::string id{};  // "001", "002", ...
    std::string hardwareId{};
    std::string friendlyName{};
    std::string hostingType{};
    std::string os{};
    bool threatResponse = false;
    std::string status{};               // "Pending" until the installer reports
    std::vector<std::string> groups{};  // in the order they were first added
    std::string linkingKey{};
    std::string createdAt{};  // UTC, "2024-05-01T12:00:00Z"
    std::string updatedAt{};
};

// The agents, kept in one SQLite database (a file, or ":memory:"). Every method may be called
// from any thread; each runs as one transaction.
class AgentStore {
  public:
    static Result<std::unique_ptr<AgentStore>> open(const std::string& path, bool readOnly = false);
    ~AgentStore();
    AgentStore(const AgentStore&) = delete;
    AgentStore& operator=(const AgentStore&) = delete;

    // Creates the agent with a fresh id and linking key.
    Result<AgentRecord> create(const NewAgent& agent);
    // The agent, or nothing when no agent has this id.
    Result<std::optional<AgentRecord>> find(const std::string& id);
    // Adds the groups the agent is not yet in; returns the agent afterwards.
    Result<std::optional<AgentRecord>> addGroups(const std::string& id,
                                                 const std::vector<std::string>& groups);
    // Records a new status; returns the agent afterwards.
    Result<std::optional<AgentRecord>> setStatus(const std::string& id, const std::string& status);
    // Every agent, oldest first.
    Result<std::vector<AgentRecord>> all();

  private:
    explicit AgentStore(sqlite3* db) : db_(db) {}
    Result<std::optional<AgentRecord>> findLocked(const std::string& id);
    Result<> exec(const char* sql);

    std::mutex mutex_;
    sqlite3* db_;
};

}  // namespace wardline::devserver
