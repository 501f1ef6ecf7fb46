#include "engine/engine_runtime.h"

namespace brisel::engine {

net::HttpClient EngineRuntime::client() const {
  auto guard = shared_client->read();
  return guard->client;
}

bool EngineRuntime::replace_client(net::HttpClient client, uint64_t generation) {
  net::HttpClient old;
  {
    auto guard = shared_client->write();
    if (generation < guard->generation) return false;
    old = std::move(guard->client);
    guard->client = std::move(client);
    guard->generation = generation;
  }
  return true;  // `old` ends here, outside the lock, unless a transfer still holds a copy
}

}  // namespace brisel::engine
