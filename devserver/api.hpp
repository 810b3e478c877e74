#pragma once

#include <string>
#include <vector>

#include "agent_store.hpp"
#include "identity.hpp"

namespace wardline::devserver {

// One request, as far as the API looks at it.
struct ApiRequest {
    std::string method{};     // "GET", "POST", "PATCH", ...
    std::string path{};       // decoded path, without the query
    bool linkingKey = false;  // the query asked for linking_key=true
    Credentials credentials{};
    std::string body{};
};

// The answer: a status code and a JSON body. `note` is for the request log only.
struct ApiReply {
    int status = 200;
    std::string body{};
    std::string note{};
};

// The installation API below one base path:
//   GET   ping                          200, no identity needed
//   POST  v1/agents                     registers; {"data":{"id"},"meta":{"location"}}
//   GET   v1/agents/{id}                the agent record; its linking key with
//                                       ?linking_key=true
//   POST  v1/agents/{id}/groups         {"groups":[...]} adds groups; the agent record
//   PATCH v1/agents/{id}                {"status":"..."} records a status; the agent record
// Other answers: 400 unreadable body, 401 no accepted identity, 404 unknown path or agent,
// 405 wrong method, 500 storage failure.
class Api {
  public:
    Api(AgentStore& store, IdentityPolicy identity, std::string basePath);
    ApiReply handle(const ApiRequest& request) const;

  private:
    ApiReply registerAgent(const ApiRequest& request) const;
    ApiReply getAgent(const std::string& id, bool withKey) const;
    ApiReply addGroups(const std::string& id, const ApiRequest& request) const;
    ApiReply setStatus(const std::string& id, const ApiRequest& request) const;

    AgentStore& store_;
    IdentityPolicy identity_;
    std::string basePath_;
};

// The stored agents for an operator to read: pretty JSON, linking keys left out.
std::string showAgents(const std::vector<AgentRecord>& agents);

}  // namespace wardline::devserver
