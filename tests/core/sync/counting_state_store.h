// A sync state store that counts the saves passed on to the store it wraps.
#pragma once

#include <optional>

#include "core/sync/sync_state_store.h"

namespace quorvane::testing {

class CountingStateStore final : public SyncStateStore {
 public:
  explicit CountingStateStore(SyncStateStore& inner) : inner_(inner) {}
  std::optional<VaultSyncState> load() override { return inner_.load(); }
  void save(const VaultSyncState& state) override {
    ++saves;
    inner_.save(state);
  }
  // The sweep date alone is a save too, passed on as such so that the wrapped store keeps it as
  // it would without the count.
  void saveSweep(const VaultSyncState& state) override {
    ++saves;
    inner_.saveSweep(state);
  }
  void reset() override { inner_.reset(); }
  int saves = 0;

 private:
  SyncStateStore& inner_;
};

}  // namespace quorvane::testing
