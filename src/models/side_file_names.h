// The names an unfinished download's own files take after its task id: the partial file, its
// side file, and a batch's queue journal. A file the user asks for never ends in one of them.
#pragma once

#include <string_view>

namespace brisel {

inline constexpr std::string_view kPartSuffix = ".part";
inline constexpr std::string_view kSideFileSuffix = ".part.meta";
inline constexpr std::string_view kQueueJournalSuffix = ".part.queue";

// "<id>.part.meta" -> "<id>.part" -> "<id>", as std::filesystem::path::stem cuts a name.
inline constexpr std::string_view kUnfinishedSuffixes[] = {kPartSuffix, kSideFileSuffix,
                                                           kQueueJournalSuffix};

}  // namespace brisel
