/*
 * Builds the text of a store error from its case and the one value that case carries.
 */
#include "core/memos/memo_store.h"

namespace quorvane {
namespace {

std::string describe(MemoStoreError::Case c, const std::optional<MemoID>& id, const std::filesystem::path& path) {
  switch (c) {
    case MemoStoreError::Case::duplicate: return "duplicate(" + id->rawValue() + ")";
    case MemoStoreError::Case::notFound: return "notFound(" + id->rawValue() + ")";
    case MemoStoreError::Case::audioFileMissing: return "audioFileMissing(" + path.string() + ")";
  }
  return "notFound";
}

}  // namespace

// The base is built before the members, so describe still sees id and path before they are moved
// from.
MemoStoreError::MemoStoreError(Case c, std::optional<MemoID> id, std::filesystem::path path)
    : Error(describe(c, id, path)), case_(c), id_(std::move(id)), path_(std::move(path)) {}

}  // namespace quorvane
