#include "agent_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/process.hpp"

namespace wardline::devserver {
namespace {

TEST(AgentStore, FileDatabaseKeepsAgentsAcrossRestartsAndIsOwnerOnly) {
    test::TempDir dir;
    std::string path = (dir.path() / "agents.db").string();
    {
        auto store = AgentStore::open(path);
        ASSERT_TRUE(store) << store.error().message;
        auto agent = (*store)->create({"hw", true, "web-01", "External", "Linux"});
        ASSERT_TRUE(agent);
        ASSERT_TRUE((*store)->addGroups(agent->id, {"default"}));
        ASSERT_TRUE((*store)->setStatus(agent->id, "Completed"));
    }
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto reopened = AgentStore::open(path);
    ASSERT_TRUE(reopened);
    auto found = (*reopened)->find("001");
    ASSERT_TRUE(found && found->has_value());
    const AgentRecord& agent = **found;
    EXPECT_EQ(agent.status, "Completed");
    EXPECT_EQ(agent.groups, std::vector<std::string>{"default"});
    EXPECT_TRUE(agent.threatResponse);
    EXPECT_EQ(agent.friendlyName, "web-01");
    EXPECT_FALSE(agent.linkingKey.empty());
    // Ids keep counting after a restart.
    auto next = (*reopened)->create({});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->id, "002");

    auto readOnly = AgentStore::open(path, true);
    ASSERT_TRUE(readOnly);
    auto all = (*readOnly)->all();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 2u);
    EXPECT_FALSE((*readOnly)->create({}));
}

TEST(AgentStore, RequestTextIsDataNotSql) {
    auto store = AgentStore::open(":memory:");
    ASSERT_TRUE(store);
    const std::string tricky = "x'); DROP TABLE agents; --";
    auto agent = (*store)->create({tricky, false, tricky, tricky, tricky});
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->hardwareId, tricky);
    ASSERT_TRUE((*store)->addGroups(agent->id, {tricky}));
    ASSERT_TRUE((*store)->setStatus(agent->id, tricky));
    auto missing = (*store)->setStatus("001' OR '1'='1", "Failed");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
    auto found = (*store)->find(agent->id);
    ASSERT_TRUE(found && found->has_value());
    EXPECT_EQ((*found)->status, tricky);
    EXPECT_EQ((*found)->groups, std::vector<std::string>{tricky});
}

TEST(AgentStore, MissingOrUnreadableDatabaseIsAnError) {
    test::TempDir dir;
    EXPECT_FALSE(AgentStore::open((dir.path() / "none.db").string(), true));
    EXPECT_FALSE(AgentStore::open((dir.path() / "no-such-folder" / "a.db").string()));
}

}  // namespace
}  // namespace wardline::devserver
