/*
 * The constructor counts a run unless quitting has fired, and leave() uncounts it once and wakes
 * the quit at zero; save_progress_for_quit fires quitting and waits until none remain or the limit
 * passes.
 */
#include "engine/transfer_registry.h"

#include "engine/engine_runtime.h"

namespace brisel::engine {

ActiveTransfer::ActiveTransfer(TransferRegistry& reg) : reg_(reg) {
  std::lock_guard lock(reg_.mu);
  if (reg_.quitting.is_cancelled()) return;
  ++reg_.active;
  counted_ = true;
}

void ActiveTransfer::leave() {
  if (!counted_) return;
  counted_ = false;
  std::lock_guard lock(reg_.mu);
  if (--reg_.active == 0) reg_.cv.notify_all();
}

bool save_progress_for_quit(const EngineRuntime& rt, std::chrono::milliseconds limit) {
  TransferRegistry& reg = *rt.transfers;
  reg.quitting.cancel();
  std::unique_lock lock(reg.mu);
  return reg.cv.wait_for(lock, limit, [&] { return reg.active == 0; });
}

}  // namespace brisel::engine
