#pragma once
// What the folder monitor saw between two snapshots: the moves of entries, which are the only changes that can hide
// an item from a scan under way (moved from a folder not read yet into one already read), and whether anything may
// have gone unseen. The command processor weighs it before it takes a recorded item that a snapshot lacks for
// removed (see AbsenceRule).

#include <cstdint>
#include <string>
#include <vector>

namespace dwl
{
struct ScanWindow
{
    // Full paths, "/" between names. `to` is empty when the entry left the Wayfold folder, or, with `toUnknown`,
    // went where no watch reports.
    struct Move
    {
        std::wstring from;
        std::wstring to;
        bool toUnknown = false;
    };

    std::vector<Move> moves;         // in the order they were made
    std::vector<std::wstring> madeFolders; // folders made or moved in
    bool complete = true;            // no record was lost or left unread
    bool watchesEverything = true;   // no folder lacks a watch
    bool continuous = true;          // the monitor ran since the window before, so no move went unseen in between
    std::uint64_t serial = 0;        // the snapshot's, counted by the scanner

    // Adds the window that followed this one (of a snapshot that replaced this one's before it was compared).
    void append(ScanWindow later)
    {
        moves.insert(moves.end(), std::make_move_iterator(later.moves.begin()),
                     std::make_move_iterator(later.moves.end()));
        madeFolders.insert(madeFolders.end(), std::make_move_iterator(later.madeFolders.begin()),
                           std::make_move_iterator(later.madeFolders.end()));
        complete = complete && later.complete;
        watchesEverything = watchesEverything && later.watchesEverything;
        continuous = continuous && later.continuous;
        serial = later.serial;
    }
};
} // namespace dwl
