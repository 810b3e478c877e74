#include "agent_store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/system_error.hpp"
#include "linking_key.hpp"

namespace wardline::devserver {

namespace {

constexpr const char* schema = R"(
CREATE TABLE IF NOT EXISTS agents (
    num INTEGER PRIMARY KEY AUTOINCREMENT,
    id TEXT UNIQUE,
    hardware_id TEXT NOT NULL,
    friendly_name TEXT NOT NULL,
    hosting_type TEXT NOT NULL,
    os TEXT NOT NULL,
    threat_response INTEGER NOT NULL,
    status TEXT NOT NULL,
    linking_key TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS agent_groups (
    agent_num INTEGER NOT NULL REFERENCES agents(num) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    name TEXT NOT NULL,
    UNIQUE (agent_num, name)
);
)";

constexpr const char* now = "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')";

std::string sqliteError(sqlite3* db, const std::string& what) {
    return what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

// One prepared statement; parameters are bound by position, never spliced into the text.
class Statement {
  public:
    Statement(sqlite3* db, const std::string& sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
            stmt_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    Statement& bind(int index, const std::string& text) {
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, sqlite3_int64 value) {
        sqlite3_bind_int64(stmt_, index, value);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return stmt_ != nullptr ? sqlite3_step(stmt_) : SQLITE_ERROR; }
    std::string text(int column) const {
        const unsigned char* value = sqlite3_column_text(stmt_, column);
        int size = sqlite3_column_bytes(stmt_, column);
        return value != nullptr ? std::string(reinterpret_cast<const char*>(value),
                                              static_cast<std::size_t>(size))
                                : std::string();
    }
    sqlite3_int64 integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    Result<> run(const std::string& what) {
        int rc = step();
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
            return makeError(sqliteError(db_, what));
        }
        return {};
    }

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Rolls back unless committed.
class Transaction {
  public:
    explicit Transaction(sqlite3* db) : db_(db) {
        began_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~Transaction() {
        if (began_ && !done_) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    Result<> began() const {
        return began_ ? Result<>{} : makeError(sqliteError(db_, "cannot begin a transaction"));
    }
    Result<> commit() {
        if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            return makeError(sqliteError(db_, "cannot commit"));
        }
        done_ = true;
        return {};
    }

  private:
    sqlite3* db_;
    bool began_ = false;
    bool done_ = false;
};

std::string padId(sqlite3_int64 num) {
    char text[24];
    std::snprintf(text, sizeof text, "%03lld", static_cast<long long>(num));
    return text;
}

const std::string selectAgent =
    "SELECT num, id, hardware_id, friendly_name, hosting_type, os, threat_response, status, "
    "linking_key, created_at, updated_at FROM agents ";

Result<> readGroups(sqlite3* db, sqlite3_int64 num, std::vector<std::string>& groups) {
    Statement select(db, "SELECT name FROM agent_groups WHERE agent_num = ? ORDER BY position");
    if (!select.ok()) {
        return makeError(sqliteError(db, "cannot read the groups"));
    }
    select.bind(1, num);
    int rc;
    while ((rc = select.step()) == SQLITE_ROW) {
        groups.push_back(select.text(0));
    }
    if (rc != SQLITE_DONE) {
        return makeError(sqliteError(db, "cannot read the groups"));
    }
    return {};
}

Result<AgentRecord> readRow(sqlite3* db, const Statement& row) {
    AgentRecord agent{
        .id = row.text(1),
        .hardwareId = row.text(2),
        .friendlyName = row.text(3),
        .hostingType = row.text(4),
        .os = row.text(5),
        .threatResponse = row.integer(6) != 0,
        .status = row.text(7),
        .groups = {},
        .linkingKey = row.text(8),
        .createdAt = row.text(9),
        .updatedAt = row.text(10),
    };
    if (auto groups = readGroups(db, row.integer(0), agent.groups); !groups) {
        return std::unexpected(groups.error());
    }
    return agent;
}

}  // namespace

Result<std::unique_ptr<AgentStore>> AgentStore::open(const std::string& path, bool readOnly) {
    if (!readOnly && path != ":memory:") {
        // The file holds every agent's linking key: only its owner may read it.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            return makeError("cannot open the database " + path + ": " + systemErrorText(errno));
        }
        ::close(fd);
    }
    sqlite3* db = nullptr;
    int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        std::string message = sqliteError(db, "cannot open the database " + path);
        sqlite3_close(db);
        return makeError(message);
    }
    std::unique_ptr<AgentStore> store(new AgentStore(db));
    sqlite3_busy_timeout(db, 5000);
    if (auto fk = store->exec("PRAGMA foreign_keys = ON"); !fk) {
        return std::unexpected(fk.error());
    }
    if (!readOnly) {
        if (auto created = store->exec(schema); !created) {
            return makeError("cannot set up the database " + path + ": " + created.error().message);
        }
    }
    return store;
}

AgentStore::~AgentStore() {
    sqlite3_close(db_);
}

Result<> AgentStore::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message != nullptr ? message : "unknown error";
        sqlite3_free(message);
        return makeError(text);
    }
    return {};
}

Result<AgentRecord> AgentStore::create(const NewAgent& agent) {
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    if (auto began = tx.began(); !began) {
        return std::unexpected(began.error());
    }
    Statement insert(db_, std::string("INSERT INTO agents (hardware_id, friendly_name, "
                                      "hosting_type, os, threat_response, status, created_at, "
                                      "updated_at) VALUES (?, ?, ?, ?, ?, 'Pending', ") +
                              now + ", " + now + ")");
    if (!insert.ok()) {
        return makeError(sqliteError(db_, "cannot store the agent"));
    }
    insert.bind(1, agent.hardwareId)
        .bind(2, agent.friendlyName)
        .bind(3, agent.hostingType)
        .bind(4, agent.os)
        .bind(5, sqlite3_int64{agent.threatResponse ? 1 : 0});
    if (auto done = insert.run("cannot store the agent"); !done) {
        return std::unexpected(done.error());
    }
    sqlite3_int64 num = sqlite3_last_insert_rowid(db_);
    std::string id = padId(num);
    auto key = makeLinkingKey(id, agent.friendlyName);
    if (!key) {
        return std::unexpected(key.error());
    }
    Statement update(db_, "UPDATE agents SET id = ?, linking_key = ? WHERE num = ?");
    if (!update.ok()) {
        return makeError(sqliteError(db_, "cannot store the agent"));
    }
    update.bind(1, id).bind(2, *key).bind(3, num);
    if (auto done = update.run("cannot store the agent"); !done) {
        return std::unexpected(done.error());
    }
    auto stored = findLocked(id);
    if (!stored) {
        return std::unexpected(stored.error());
    }
    if (auto committed = tx.commit(); !committed) {
        return std::unexpected(committed.error());
    }
    return stored->value();
}

Result<std::optional<AgentRecord>> AgentStore::findLocked(const std::string& id) {
    Statement select(db_, selectAgent + "WHERE id = ?");
    if (!select.ok()) {
        return makeError(sqliteError(db_, "cannot read the agent"));
    }
    select.bind(1, id);
    int rc = select.step();
    if (rc == SQLITE_DONE) {
        return std::nullopt;
    }
    if (rc != SQLITE_ROW) {
        return makeError(sqliteError(db_, "cannot read the agent"));
    }
    auto agent = readRow(db_, select);
    if (!agent) {
        return std::unexpected(agent.error());
    }
    return std::optional<AgentRecord>(std::move(*agent));
}

Result<std::optional<AgentRecord>> AgentStore::find(const std::string& id) {
    std::lock_guard lock(mutex_);
    return findLocked(id);
}

Result<std::optional<AgentRecord>> AgentStore::addGroups(const std::string& id,
                                                         const std::vector<std::string>& groups) {
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    if (auto began = tx.began(); !began) {
        return std::unexpected(began.error());
    }
    sqlite3_int64 num = 0;
    {
        Statement select(db_, "SELECT num FROM agents WHERE id = ?");
        select.bind(1, id);
        int rc = select.step();
        if (rc == SQLITE_DONE) {
            return std::nullopt;
        }
        if (rc != SQLITE_ROW) {
            return makeError(sqliteError(db_, "cannot read the agent"));
        }
        num = select.integer(0);
    }
    for (const std::string& group : groups) {
        Statement insert(db_,
                         "INSERT OR IGNORE INTO agent_groups (agent_num, position, name) VALUES "
                         "(?1, (SELECT IFNULL(MAX(position), 0) + 1 FROM agent_groups WHERE "
                         "agent_num = ?1), ?2)");
        insert.bind(1, num).bind(2, group);
        if (auto done = insert.run("cannot store the groups"); !done) {
            return std::unexpected(done.error());
        }
    }
    Statement touch(db_, std::string("UPDATE agents SET updated_at = ") + now + " WHERE num = ?");
    touch.bind(1, num);
    if (auto done = touch.run("cannot store the groups"); !done) {
        return std::unexpected(done.error());
    }
    auto agent = findLocked(id);
    if (!agent) {
        return agent;
    }
    if (auto committed = tx.commit(); !committed) {
        return std::unexpected(committed.error());
    }
    return agent;
}

Result<std::optional<AgentRecord>> AgentStore::setStatus(const std::string& id,
                                                         const std::string& status) {
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    if (auto began = tx.began(); !began) {
        return std::unexpected(began.error());
    }
    Statement update(
        db_, std::string("UPDATE agents SET status = ?, updated_at = ") + now + " WHERE id = ?");
    update.bind(1, status).bind(2, id);
    if (auto done = update.run("cannot store the status"); !done) {
        return std::unexpected(done.error());
    }
    if (sqlite3_changes(db_) == 0) {
        return std::nullopt;
    }
    auto agent = findLocked(id);
    if (!agent) {
        return agent;
    }
    if (auto committed = tx.commit(); !committed) {
        return std::unexpected(committed.error());
    }
    return agent;
}

Result<std::vector<AgentRecord>> AgentStore::all() {
    std::lock_guard lock(mutex_);
    Statement select(db_, selectAgent + "ORDER BY num");
    if (!select.ok()) {
        return makeError(sqliteError(db_, "cannot read the agents"));
    }
    std::vector<AgentRecord> agents;
    int rc;
    while ((rc = select.step()) == SQLITE_ROW) {
        auto agent = readRow(db_, select);
        if (!agent) {
            return std::unexpected(agent.error());
        }
        agents.push_back(std::move(*agent));
    }
    if (rc != SQLITE_DONE) {
        return makeError(sqliteError(db_, "cannot read the agents"));
    }
    return agents;
}

}  // namespace wardline::devserver
