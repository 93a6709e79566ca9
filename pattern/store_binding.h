// Binds the pattern stages' blocks to the store's lists 12 (counts) and 6
// (extraction information): the pattern columns and reflection table the
// writers read, and the head words that belong to `patrange`, `pksearch`,
// `cellpar`, `sgdet`, `datahdr` and `datasets`.  A binding made before by
// another stage is kept and called after ours.
#pragma once

namespace pulx {

void bind_pattern_store_links();

}  // namespace pulx
