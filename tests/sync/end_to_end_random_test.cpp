// The randomized check: two Devices and the server driven through seeded sequences of user actions (create, edit,
// save through a new file, rename, move within and across Shares, rm -rf and make again, move out of the Wayfold
// folder, replace by a link to its moved self, stop and start, a move during a scan; while stopped also swap a
// folder for another of its name, restore a folder or one document from an earlier copy, save with an earlier
// time). At each quiet point both Devices and the server must hold what the users' actions leave, every item must
// keep its server identity unless a user's action gave it a new one, no content a user displaced is lost, and the
// user was told of each local version that a server version displaced. A failing sequence is cut down to the
// actions that still make it fail.
//
//   WAYFOLD_RANDOM_SEEDS=1-1000 build/debug/tests/sync/sync_end_to_end_random   (scripts/random-check runs seeds
//   in parallel); WAYFOLD_RANDOM_SEEDS=17 WAYFOLD_RANDOM_KEEP=3,5,9 replays the listed actions of seed 17 only;
//   WAYFOLD_RANDOM_LIST=1 lists the actions of each seed without playing them.

#include "ScanInterposers.h"
#include "qcl/qcl_scope.h"
#include "tests/support/LogCapture.h"

#include <random>
#include <set>
#include <sys/xattr.h>
#include <thread>

namespace enginetest
{
namespace
{
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// ---- The expected state ---------------------------------------------------------------------------------------

struct Item
{
    bool folder = false;
    std::string content;
    std::uint64_t identity = 0; // the same while the item keeps its server asset
};
using Model = std::map<std::string, Item>; // by path below the Wayfold folder, "/" between names

bool isAtOrBelow(const std::string& path, const std::string& top)
{
    return path == top || (path.size() > top.size() && path.starts_with(top) && path[top.size()] == '/');
}
std::string parentOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}
std::string nameOf(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}
std::string shareOf(const std::string& path)
{
    return path.substr(0, path.find('/'));
}
std::string join(const std::string& folder, const std::string& name)
{
    return folder.empty() ? name : folder + "/" + name;
}

enum class Kind
{
    CreateFile,
    CreateFolder,
    Edit,
    SaveThroughRename, // a new file renamed over the old one, as editors save
    Rename,
    Move,
    MoveDuringScan, // made right before the scan opens the item's folder
    Remove,
    Remake,              // rm -rf X && mkdir X
    MoveOutAndRemake,    // mv X elsewhere && mkdir X
    MoveAcrossAndRemake, // mv X OtherShare/X && mkdir X
    ReplaceByLink,       // mv X elsewhere && ln -s elsewhere X
    RemoveLink,
    PutBack, // the link removed and the folder moved back
    Stop,
    Start,
    TakeCopy,        // cp -a of the Wayfold folder, a Share folder or a folder, at a quiet point
    RestoreCopy,     // while stopped: the folder replaced by the copy taken before
    RestoreDocument, // one document of that copy put in place with its time (cp -p, then a rename)
    SaveBackInTime,  // saved through a new file whose time is earlier than the one recorded (the clock went back)
    SwapForAnother,  // mv X elsewhere, and another folder X moved in: an older file of a name X held, and a new one
    MoveBackTwice,   // moved into the folder before its own in the scan's order, right before the scan opens it, twice
    Settle,
    EditElsewhere, // the other Device edits while this one is stopped, before this one's own changes
};

const char* kindName(Kind kind)
{
    static const char* const names[] = {"create-file", "create-folder", "edit", "save-through-rename", "rename",
                                        "move", "move-during-scan", "remove", "remake", "move-out-and-remake",
                                        "move-across-and-remake", "replace-by-link", "remove-link", "put-back",
                                        "stop", "start", "take-copy", "restore-copy", "restore-document",
                                        "save-back-in-time", "swap-for-another", "move-back-twice", "settle",
                                        "edit-elsewhere"};
    return names[static_cast<int>(kind)];
}

struct Action
{
    Action(Kind kind, int device = 0, std::string path = {}, std::string target = {}, std::string content = {})
        : kind(kind), device(device), path(std::move(path)), target(std::move(target)), content(std::move(content))
    {
    }

    Kind kind;
    int device = 0;
    std::string path;   // the item acted on
    std::string target; // the new path of a move or rename; the copy's scope
    std::string content;
    int pauseMs = 0; // before the action
};

std::string describe(const Action& action)
{
    std::ostringstream text;
    text << (action.device == 0 ? "one" : "two") << ": " << kindName(action.kind);
    if (!action.path.empty())
        text << " " << action.path;
    if (!action.target.empty())
        text << " -> " << action.target;
    if (action.pauseMs)
        text << " (after " << action.pauseMs << " ms)";
    return text.str();
}

struct Copy
{
    std::string scope; // "" for the whole Wayfold folder, else a Share or a folder
    Model model;
    int number = 0;
};

// The file that a folder swapped for another holds under a new name.
const std::string kSwappedInName = "d9.txt";

// What the users' actions leave, and the Devices' states, with the rules that say whether an action can be made
// (an action that cannot, as when a shortened sequence lacks the one that made its item, is passed).
struct World
{
    Model model;
    bool running[2] = {true, true};
    std::string link[2];      // the folder replaced by a link, on each Device
    std::optional<Copy> copy[2];
    std::uint64_t identities = 0;
    int copies = 0;
    bool unwatched = false; // "Cold" has no watches: no move there is seen
    // The last restore of a copy: whether the engine can tell it is one (else it is the user's folder as it is now).
    bool restoredAsCopy = false;
    // Contents a user displaced, which must stay in the server's history or in the trash: with the identity of the
    // document whose history keeps it (a user's later removal of that document takes it), or 0 for the trash. And,
    // per Device, the documents whose local version a server version displaced, which the user must be told of.
    std::map<std::string, std::uint64_t> mustBeKept;
    std::set<std::string> mustBeTold[2];

    bool exists(const std::string& path) const { return path.empty() || model.contains(path); }
    bool isFolder(const std::string& path) const { return path.empty() || (exists(path) && model.at(path).folder); }
    // Items of a Share that a link stands in, on either Device, are left alone meanwhile.
    bool frozen(const std::string& path) const
    {
        for (const std::string& linked : link)
            if (!linked.empty() && shareOf(path) == shareOf(linked))
                return true;
        return false;
    }

    void renew(const std::string& top)
    {
        for (auto& [path, item] : model)
            if (isAtOrBelow(path, top))
                item.identity = ++identities;
    }
    void erase(const std::string& top, bool keepTop)
    {
        std::erase_if(model, [&](const auto& entry)
                      { return isAtOrBelow(entry.first, top) && !(keepTop && entry.first == top); });
    }
    void move(const std::string& from, const std::string& to)
    {
        Model moved;
        for (auto it = model.begin(); it != model.end();)
        {
            if (isAtOrBelow(it->first, from))
            {
                moved[to + it->first.substr(from.size())] = it->second;
                it = model.erase(it);
            }
            else
                ++it;
        }
        model.merge(moved);
        // Across Shares, or becoming a Share or ceasing to be one, an item is added anew and removed.
        if (shareOf(from) != shareOf(to) || (parentOf(from).empty() != parentOf(to).empty()))
            renew(to);
    }

    bool canMove(const std::string& from, const std::string& to) const
    {
        return exists(from) && !exists(to) && isFolder(parentOf(to)) && !isAtOrBelow(to, from) &&
               (!parentOf(to).empty() || model.at(from).folder) && !frozen(from) && !frozen(to);
    }

    // Whether the action can be made now; when it can, the expected state follows it.
    bool apply(const Action& action)
    {
        const bool quietBefore = std::exchange(mQuiet, action.kind == Kind::Settle);
        if (quietBefore)
            mTouched.clear();
        if (!besideEditsElsewhere(action) || !applies(action, quietBefore))
        {
            mQuiet = quietBefore;
            return false;
        }
        noteTouched(action);
        return true;
    }

private:
    bool mQuiet = true;         // the last action applied was a quiet point
    // Nothing but moves was done since the last stop, and those.
    bool mStoppedQuiet = false;
    std::vector<std::pair<std::string, std::string>> mMovesSinceStop;
    Model mAtStop; // what the stopped Device recorded
    // While a Device is stopped, the documents the other one edits (by identity): where they are, the other one's
    // content, and the stopped one's. Removed or moved to another Share by the stopped one, they come back at its
    // start with the other one's edit (the folders above them too); the stopped one's actions that would make
    // something else of their places are passed.
    struct EditedElsewhere
    {
        std::string path, content, local;
    };
    std::map<std::uint64_t, EditedElsewhere> mEditedElsewhere;
    std::vector<std::pair<std::string, Item>> mComesBack;

    bool touchesEditedElsewhere(const std::string& place) const
    {
        return std::any_of(mEditedElsewhere.begin(), mEditedElsewhere.end(), [&](const auto& edited)
                           { return isAtOrBelow(place, edited.second.path) || isAtOrBelow(edited.second.path, place); });
    }
    bool touchesWhatComesBack(const std::string& place) const
    {
        return std::any_of(mComesBack.begin(), mComesBack.end(), [&](const auto& back)
                           { return isAtOrBelow(place, back.first) || isAtOrBelow(back.first, place); });
    }
    // `top` is removed, or moved to another Share: what was edited elsewhere below it comes back.
    void keepEditedElsewhere(const std::string& top)
    {
        for (auto edited = mEditedElsewhere.begin(); edited != mEditedElsewhere.end();)
        {
            const std::string& path = edited->second.path;
            if (!isAtOrBelow(path, top))
            {
                ++edited;
                continue;
            }
            for (std::string folder = top; folder != path; folder = path.substr(0, path.find('/', folder.size() + 1)))
                mComesBack.emplace_back(folder, model.at(folder));
            mComesBack.emplace_back(path, Item{false, edited->second.content, edited->first});
            edited = mEditedElsewhere.erase(edited);
        }
    }
    // Whether the stopped Device's action can be made beside the other one's edits; what it keeps follows.
    bool besideEditsElsewhere(const Action& action)
    {
        if ((mEditedElsewhere.empty() && mComesBack.empty()) || action.kind == Kind::EditElsewhere ||
            action.kind == Kind::Start)
            return true;
        const std::string& path = action.path;
        const std::string& target = action.target;
        if ((action.kind == Kind::Edit || action.kind == Kind::SaveThroughRename) && exists(path))
        {
            // The later upload wins; the other edit stays in the server's history.
            if (auto edited = mEditedElsewhere.find(model.at(path).identity); edited != mEditedElsewhere.end())
                edited->second.local = action.content;
            return true;
        }
        const bool across = action.kind == Kind::Move && exists(path) && shareOf(path) != shareOf(target);
        const bool removal = action.kind == Kind::Remove && exists(path) && !parentOf(path).empty();
        if (touchesWhatComesBack(path) || (!target.empty() && touchesWhatComesBack(target)))
            return false;
        if (!(removal || across) || !touchesEditedElsewhere(path))
            return !touchesEditedElsewhere(path) && (target.empty() || !touchesEditedElsewhere(target));
        if (frozen(path) || (across && (!canMove(path, target) || mCrossedShares || touchesEditedElsewhere(target))))
            return false;
        std::map<std::string, std::string> local; // the moved copies hold the stopped Device's content
        for (const auto& [id, edited] : mEditedElsewhere)
            if (across && isAtOrBelow(edited.path, path))
                local[target + edited.path.substr(path.size())] = edited.local;
        keepEditedElsewhere(path);
        if (!across)
            return true; // removed by applies()
        moveOnce(path, target);
        for (const auto& [moved, content] : local)
            model.at(moved).content = content;
        mStoppedMoveDone = true;
        return true;
    }
    bool mStoppedMoveDone = false; // besideEditsElsewhere made the move already
    // Since the last quiet point: whether an item moved across Shares (a second such move could bring it back, and
    // which item keeps an identity is then for the engine to say), and where items moved to.
    bool mCrossedShares = false;
    std::set<std::string> mMovedTo;

    // Paths that an action since the last quiet point moved, replaced or made. Which item keeps an identity through
    // two such actions on one place before the engine looks (it may be stopped while it changes the folder, and
    // sees no move then) is for the engine to say: those items are not held to their identities.
    std::vector<std::string> mTouched;

    void noteTouched(const Action& action)
    {
        if (action.kind == Kind::Edit || action.kind == Kind::Settle || action.kind == Kind::Stop ||
            action.kind == Kind::Start || action.kind == Kind::TakeCopy || action.kind == Kind::EditElsewhere)
            return;
        std::vector<std::string> places{action.path};
        if (!action.target.empty())
            places.push_back(action.target);
        const auto overlaps = [&](const std::string& place)
        {
            return std::any_of(mTouched.begin(), mTouched.end(), [&](const std::string& touched)
                               { return isAtOrBelow(place, touched) || isAtOrBelow(touched, place); });
        };
        if (std::any_of(places.begin(), places.end(), overlaps))
            for (const std::string& place : places)
                renew(place);
        mTouched.insert(mTouched.end(), places.begin(), places.end());
    }

    // Whether the engine can tell the restored folder for a copy: it holds a document under its recorded name with
    // its recorded size and time (its content unchanged since the copy was taken).
    bool showsCopy(const Copy& taken) const
    {
        return std::any_of(taken.model.begin(), taken.model.end(),
                           [&](const auto& entry)
                           {
                               const auto recorded = mAtStop.find(entry.first);
                               return !entry.second.folder && recorded != mAtStop.end() &&
                                      !recorded->second.folder && recorded->second.content == entry.second.content;
                           });
    }

    bool crossesShares(const std::string& from, const std::string& to) const
    {
        return shareOf(from) != shareOf(to) || parentOf(from).empty() != parentOf(to).empty();
    }
    bool moveOnce(const std::string& from, const std::string& to)
    {
        if (crossesShares(from, to) && std::exchange(mCrossedShares, true))
            return false;
        move(from, to);
        mMovedTo.insert(to);
        return true;
    }

    bool applies(const Action& action, bool quietBefore)
    {
        const int d = action.device;
        const bool stoppedQuiet = std::exchange(mStoppedQuiet, false);
        if (quietBefore)
        {
            mCrossedShares = false;
            mMovedTo.clear();
        }
        const std::string& path = action.path;
        switch (action.kind)
        {
        case Kind::CreateFile:
        case Kind::CreateFolder:
        {
            const bool folder = action.kind == Kind::CreateFolder;
            if (exists(path) || !isFolder(parentOf(path)) || frozen(path) || (!folder && parentOf(path).empty()))
                return false;
            model[path] = Item{folder, action.content, ++identities};
            return true;
        }
        case Kind::Edit:
        case Kind::SaveThroughRename:
            if (!exists(path) || isFolder(path) || frozen(path))
                return false;
            model[path].content = action.content;
            // Moved where no move is seen, then saved through a new file: nothing tells it from a new document.
            if (action.kind == Kind::SaveThroughRename && unwatched && shareOf(path) == "Cold" &&
                std::any_of(mMovedTo.begin(), mMovedTo.end(), [&](const std::string& to) { return isAtOrBelow(path, to); }))
                renew(path);
            return true;
        case Kind::Rename:
        case Kind::Move:
        case Kind::MoveDuringScan:
            if (std::exchange(mStoppedMoveDone, false))
                return true;
            if (!canMove(path, action.target) || !moveOnce(path, action.target))
                return false;
            if (stoppedQuiet && action.kind == Kind::Move)
            {
                mStoppedQuiet = true;
                mMovesSinceStop.emplace_back(path, action.target);
            }
            return true;
        case Kind::Remove:
            if (!exists(path) || frozen(path))
                return false;
            erase(path, false);
            return true;
        case Kind::EditElsewhere:
            if (running[1 - d] || !running[d] || !stoppedQuiet || !exists(path) || isFolder(path) || frozen(path))
                return false;
            mStoppedQuiet = true; // still nothing done on the stopped Device
            mEditedElsewhere.try_emplace(model[path].identity, EditedElsewhere{path, "", model[path].content})
                .first->second.content = action.content;
            model[path].content = action.content;
            return true;
        case Kind::Remake:
        case Kind::MoveOutAndRemake:
            if (!isFolder(path) || path.empty() || frozen(path))
                return false;
            erase(path, true);
            return true;
        case Kind::MoveAcrossAndRemake:
        {
            if (!isFolder(path) || path.empty() || !canMove(path, action.target) ||
                shareOf(path) == shareOf(action.target) || parentOf(action.target).empty())
                return false;
            const Item kept = model[path];
            if (!moveOnce(path, action.target))
                return false;
            model[path] = kept;
            return true;
        }
        case Kind::ReplaceByLink:
            // At a quiet point only: the engine cannot see what changes under a link after that.
            if (!quietBefore || !isFolder(path) || path.empty() || frozen(path) || !running[d])
                return false;
            link[d] = path;
            return true;
        case Kind::RemoveLink:
        case Kind::PutBack:
            if (link[d] != path || path.empty())
                return false;
            link[d].clear();
            if (action.kind == Kind::RemoveLink)
                erase(path, false);
            return true;
        case Kind::Stop:
            if (!running[d] || !link[d].empty())
                return false;
            running[d] = false;
            mStoppedQuiet = true;
            mMovesSinceStop.clear();
            mAtStop = model;
            return true;
        case Kind::Start:
            if (running[d])
                return false;
            running[d] = true;
            for (auto& [place, item] : mComesBack)
                if (!model.contains(place) && isFolder(parentOf(place)))
                    model[place] = item;
            mComesBack.clear();
            mEditedElsewhere.clear();
            return true;
        case Kind::TakeCopy:
        {
            if (!exists(action.target) || !link[0].empty() || !link[1].empty() || !running[0] || !running[1])
                return false;
            Copy taken{action.target, {}, ++copies};
            for (const auto& [itemPath, item] : model)
                if (action.target.empty() || isAtOrBelow(itemPath, action.target))
                    taken.model[itemPath] = item;
            copy[d] = std::move(taken);
            return true;
        }
        case Kind::MoveBackTwice:
            // `content` names the folder it passes through.
            return !exists(join(action.content, nameOf(path))) && canMove(path, action.target) &&
                   moveOnce(path, action.target);
        case Kind::RestoreCopy:
        {
            if (!copy[d] || !link[d].empty() || !link[1 - d].empty() || (!running[d] && !stoppedQuiet) ||
                !mEditedElsewhere.empty())
                return false;
            const Copy& taken = *copy[d];
            if (!isFolder(parentOf(taken.scope)) || (exists(taken.scope) && !isFolder(taken.scope)))
                return false;
            // Items moved out of the folder before it is restored stay where they went.
            for (const auto& [from, to] : mMovesSinceStop)
                if (taken.scope.empty() || !isAtOrBelow(from, taken.scope) || isAtOrBelow(to, taken.scope))
                    return false;
            // While the engine runs it sees the folder made anew, and whatever it held may be gone from the server for
            // a moment: nothing of it is held to its identity or history.
            if (running[d])
            {
                if (taken.scope.empty() || frozen(taken.scope))
                    return false;
                restoredAsCopy = false;
                renew(taken.scope);
            }
            else
                restoredAsCopy = taken.scope.empty() || (exists(taken.scope) && showsCopy(taken));
            if (!restoredAsCopy)
            {
                // The user's folder as it is now: what it lacks was removed, what it holds is sent as it is.
                std::erase_if(model, [&](const auto& entry)
                              { return isAtOrBelow(entry.first, taken.scope) && entry.first != taken.scope &&
                                       !taken.model.contains(entry.first); });
                for (const auto& [itemPath, item] : taken.model)
                {
                    if (itemPath == taken.scope)
                        model.try_emplace(itemPath, Item{true, "", ++identities});
                    else if (!model.contains(itemPath))
                        model[itemPath] = Item{item.folder, item.content, ++identities};
                    else if (model[itemPath].content != item.content && !running[d])
                        mustBeKept[std::exchange(model[itemPath].content, item.content)] = model[itemPath].identity;
                    else
                        model[itemPath].content = item.content;
                }
                return true;
            }
            // What the copy lacks comes down again; what it holds and the server lost since comes back (as new
            // items); where both hold an item, the newer content wins (see Run::noteRestoredContents).
            for (const auto& [itemPath, item] : taken.model)
                if (!model.contains(itemPath) && isFolder(parentOf(itemPath)))
                    model[itemPath] = Item{item.folder, item.content, ++identities};
            return true;
        }
        case Kind::RestoreDocument:
        {
            if (running[d] || !copy[d] || !exists(path) || isFolder(path) || frozen(path))
                return false;
            const auto kept = copy[d]->model.find(path);
            if (kept == copy[d]->model.end() || kept->second.folder || kept->second.content == model[path].content)
                return false;
            // What the engine recorded stays in the document's history; an edit made since the stop never left.
            const auto recorded = mAtStop.find(path);
            if (recorded != mAtStop.end() && recorded->second.content == model[path].content)
                mustBeKept[model[path].content] = model[path].identity;
            model[path].content = kept->second.content;
            return true;
        }
        case Kind::SaveBackInTime:
            if (!exists(path) || isFolder(path) || frozen(path))
                return false;
            model[path].content = action.content;
            return true;
        case Kind::SwapForAnother:
            if (running[d] || !isFolder(path) || path.empty() || frozen(path))
                return false;
            erase(path, true);
            if (!action.target.empty())
                model[join(path, action.target)] = Item{false, action.content, ++identities};
            model[join(path, kSwappedInName)] = Item{false, action.content + " (new)", ++identities};
            return true;
        case Kind::Settle:
            return true;
        }
        return false;
    }
};

// ---- The sequence -----------------------------------------------------------------------------------------------

struct Options
{
    bool unwatched = false; // the Share "Cold" gets no watches
};

class Generator
{
public:
    explicit Generator(std::uint64_t seed) : mSeed(seed), mRandom(seed) {}

    Options options()
    {
        Options options;
        options.unwatched = chance(0.25);
        mWorld.unwatched = options.unwatched;
        return options;
    }

    std::vector<Action> sequence(int rounds)
    {
        std::vector<Action> actions;
        const auto add = [&](Action action)
        {
            if (mWorld.apply(action))
                actions.push_back(std::move(action));
        };
        // Two Shares to start with, one of them "Cold" (unwatched in some seeds).
        for (const char* share : {"Team", "Cold"})
        {
            add({Kind::CreateFolder, 0, share});
            add({Kind::CreateFolder, 0, std::string(share) + "/F1"});
            add({Kind::CreateFile, 0, std::string(share) + "/F1/d1.txt", "", content()});
            add({Kind::CreateFile, 0, std::string(share) + "/d2.txt", "", content()});
        }
        add({Kind::Settle});
        for (int round = 0; round < rounds; ++round)
        {
            int device = pick(2);
            const double roll = uniform();
            // The Device that took a copy is the one stopped, most often.
            if (roll < 0.15 && !mWorld.copy[device] && mWorld.copy[1 - device] && mWorld.link[1 - device].empty())
                device = 1 - device;
            if (roll < 0.15 && mWorld.link[device].empty())
            {
                add({Kind::Stop, device});
                // The copy replaces the folder as it is: what the user did before in it is undone by the user.
                const double restore = mWorld.copy[device] ? uniform() : 1;
                if (restore < 0.45)
                {
                    if (chance(0.6))
                        if (auto move = moveOutOf(mWorld.copy[device]->scope, device))
                            add(*move);
                    add({Kind::RestoreCopy, device});
                }
                else if (restore < 0.7)
                {
                    if (auto document = restoreDocument(device))
                        add(*document);
                }
                else
                {
                    // The other Device edits meanwhile; this one then often removes, moves to another Share or edits
                    // the same documents.
                    std::vector<std::string> edited;
                    for (int elsewhere = chance(0.4) ? 1 + pick(2) : 0; elsewhere > 0; --elsewhere)
                        if (const auto all = files(); !all.empty())
                        {
                            edited.push_back(any(all));
                            add({Kind::EditElsewhere, 1 - device, edited.back(), "", content()});
                        }
                    for (const std::string& path : edited)
                        if (auto action = actionOnEditedElsewhere(device, path); action && chance(0.7))
                            add(*action);
                    for (int offline = pick(3); offline > 0; --offline)
                        if (auto action = chance(0.4) ? stoppedAction(device) : offlineAction(device))
                            add(*action);
                }
                add({Kind::Start, device});
            }
            else if (roll < 0.25)
            {
                // Where no watch reports, most often when there is such a place: a restore there while running is
                // not seen as a folder made anew.
                auto all = folders(true);
                if (mWorld.unwatched && chance(0.6))
                    std::erase_if(all, [](const std::string& path) { return shareOf(path) != "Cold"; });
                add({Kind::TakeCopy, device, "", chance(0.4) || all.empty() ? "" : any(all)});
            }
            else
            {
                const int count = 1 + pick(4);
                for (int i = 0; i < count; ++i)
                    if (auto action = onlineAction(device, i == 0))
                    {
                        action->pauseMs = chance(0.5) ? 0 : pick(400);
                        add(*action);
                    }
            }
            add({Kind::Settle});
        }
        return actions;
    }

private:
    double uniform() { return std::uniform_real_distribution<double>(0, 1)(mRandom); }
    bool chance(double p) { return uniform() < p; }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(mRandom); }
    template <class T> const T& any(const std::vector<T>& from) { return from[static_cast<std::size_t>(pick(static_cast<int>(from.size())))]; }
    std::string content() { return "seed " + std::to_string(mSeed) + " content " + std::to_string(++mContents); }

    std::vector<std::string> paths(const std::function<bool(const std::string&, const Item&)>& keep) const
    {
        std::vector<std::string> found;
        for (const auto& [path, item] : mWorld.model)
            if (keep(path, item) && !mWorld.frozen(path))
                found.push_back(path);
        return found;
    }
    std::vector<std::string> files()
    {
        return paths([](const std::string&, const Item& item) { return !item.folder; });
    }
    std::vector<std::string> folders(bool sharesToo)
    {
        return paths([&](const std::string& path, const Item& item)
                     { return item.folder && (sharesToo || !parentOf(path).empty()); });
    }
    // A name that the folder may or may not hold yet: few names, so that names come back.
    std::string freshName(bool folder) { return folder ? "F" + std::to_string(1 + pick(4)) : "d" + std::to_string(1 + pick(6)) + ".txt"; }

    std::optional<Action> create(int device)
    {
        const bool folder = chance(0.3);
        if (folder && chance(0.15))
            return Action{Kind::CreateFolder, device, "S" + std::to_string(1 + pick(3))};
        const auto where = folders(true);
        if (where.empty())
            return std::nullopt;
        return Action{folder ? Kind::CreateFolder : Kind::CreateFile, device, join(any(where), freshName(folder)), "",
                      folder ? "" : content()};
    }

    std::optional<Action> moveOrRename(int device, Kind kind)
    {
        const auto items = paths([](const std::string& path, const Item&) { return !parentOf(path).empty(); });
        if (items.empty())
            return std::nullopt;
        const std::string& from = any(items);
        const bool folder = mWorld.model.at(from).folder;
        if (kind == Kind::Rename)
            return Action{kind, device, from, join(parentOf(from), freshName(folder))};
        const auto destinations = folders(true);
        const std::string& to = any(destinations);
        if (kind == Kind::MoveDuringScan && shareOf(to) != shareOf(from))
            return std::nullopt;
        return Action{kind, device, from, join(to, nameOf(from))};
    }

    std::optional<Action> actionOnEditedElsewhere(int device, const std::string& path)
    {
        const std::string folder = parentOf(path);
        const std::string& item = chance(0.5) && !parentOf(folder).empty() ? folder : path;
        switch (pick(3))
        {
        case 0:
            return Action{Kind::Edit, device, path, "", content()};
        case 1:
            return Action{Kind::Remove, device, item};
        default:
            const auto others = paths([&](const std::string& p, const Item& i)
                                      { return i.folder && shareOf(p) != shareOf(item); });
            if (others.empty())
                return std::nullopt;
            return Action{Kind::Move, device, item, join(any(others), nameOf(item))};
        }
    }

    std::optional<Action> offlineAction(int device)
    {
        switch (pick(5))
        {
        case 0:
            return create(device);
        case 1:
            if (const auto all = files(); !all.empty())
                return Action{Kind::Edit, device, any(all), "", content()};
            return std::nullopt;
        case 2:
            return moveOrRename(device, chance(0.5) ? Kind::Rename : Kind::Move);
        case 3:
            if (const auto all = paths([](const std::string&, const Item&) { return true; }); !all.empty())
                return Action{Kind::Remove, device, any(all)};
            return std::nullopt;
        default:
            if (const auto all = files(); !all.empty())
                return Action{chance(0.8) ? Kind::SaveThroughRename : Kind::SaveBackInTime, device, any(all), "",
                              content()};
            return std::nullopt;
        }
    }

    // A document moved into a folder that the scan reads before its own (the scan reads folders in the order of
    // their paths), right before the scan opens its folder, and again into one read before that: where two scans
    // in a row may miss it.
    std::optional<Action> moveBackTwice(int device)
    {
        const auto before = [&](const std::string& folder, const std::string& name)
        {
            return paths([&](const std::string& path, const Item& item)
                         { return item.folder && shareOf(path) == shareOf(folder) && path < folder &&
                                  !mWorld.exists(join(path, name)); });
        };
        std::vector<std::string> movable; // with two folders before its own
        for (const std::string& file : files())
            if (before(parentOf(file), nameOf(file)).size() >= 2)
                movable.push_back(file);
        if (movable.empty())
            return std::nullopt;
        const std::string& file = any(movable);
        const auto through = before(parentOf(file), nameOf(file));
        const std::string& middle = through[1 + static_cast<std::size_t>(pick(static_cast<int>(through.size()) - 1))];
        return Action{Kind::MoveBackTwice, device, file, join(any(before(middle, nameOf(file))), nameOf(file)),
                      middle};
    }

    // An item of the folder moved elsewhere, into another Share most often.
    std::optional<Action> moveOutOf(const std::string& folder, int device)
    {
        if (folder.empty())
            return std::nullopt;
        const auto inside = paths([&](const std::string& path, const Item&)
                                  { return path != folder && isAtOrBelow(path, folder); });
        const auto outside = paths([&](const std::string& path, const Item& item)
                                   { return item.folder && !isAtOrBelow(path, folder); });
        if (inside.empty() || outside.empty())
            return std::nullopt;
        // One made since the copy was taken most often: the copy lacks it.
        std::vector<std::string> since;
        std::copy_if(inside.begin(), inside.end(), std::back_inserter(since),
                     [&](const std::string& path) { return !mWorld.copy[device]->model.contains(path); });
        const std::string& from = any(since.empty() || chance(0.2) ? inside : since);
        return Action{Kind::Move, device, from, join(any(outside), nameOf(from))};
    }

    // What the user does to a folder or a document while the engine is stopped.
    std::optional<Action> stoppedAction(int device)
    {
        const auto all = folders(true);
        if (all.empty())
            return std::nullopt;
        const std::string& folder = any(all);
        switch (pick(4))
        {
        case 0:
            return Action{Kind::Remake, device, folder};
        case 1:
        {
            std::string held; // the name of a document the folder holds, if any
            for (const auto& [path, item] : mWorld.model)
                if (!item.folder && parentOf(path) == folder && nameOf(path) != kSwappedInName)
                    held = nameOf(path);
            return Action{Kind::SwapForAnother, device, folder, held, content()};
        }
        case 2:
        {
            const auto others = paths([&](const std::string& path, const Item& item)
                                      { return item.folder && shareOf(path) != shareOf(folder); });
            if (others.empty() || parentOf(folder).empty())
                return std::nullopt;
            return Action{Kind::MoveAcrossAndRemake, device, folder, join(any(others), nameOf(folder))};
        }
        default:
            return restoreDocument(device);
        }
    }

    // A document of the copy that now holds another content.
    std::optional<Action> restoreDocument(int device)
    {
        if (!mWorld.copy[device])
            return std::nullopt;
        std::vector<std::string> changed;
        for (const auto& [path, item] : mWorld.copy[device]->model)
            if (!item.folder && mWorld.exists(path) && mWorld.model.at(path).content != item.content)
                changed.push_back(path);
        if (changed.empty())
            return std::nullopt;
        return Action{Kind::RestoreDocument, device, any(changed)};
    }

    std::optional<Action> onlineAction(int device, bool firstOfRound)
    {
        if (!mWorld.link[device].empty() && chance(0.4))
            return Action{chance(0.5) ? Kind::RemoveLink : Kind::PutBack, device, mWorld.link[device]};
        const double roll = uniform();
        // A copy restored where no watch reports sees no folder made anew: the engine must not take it for a
        // copy restored while it was stopped.
        if (mWorld.unwatched && mWorld.copy[device] && shareOf(mWorld.copy[device]->scope) == "Cold" && chance(0.12))
            return Action{Kind::RestoreCopy, device};
        if (roll < 0.55)
            return offlineAction(device);
        if (roll < 0.61)
            return moveOrRename(device, Kind::MoveDuringScan);
        if (roll < 0.65)
            return moveBackTwice(device);
        if (roll < 0.72 && mWorld.copy[device])
            return Action{Kind::RestoreCopy, device};
        const auto all = folders(true);
        if (all.empty())
            return std::nullopt;
        const std::string& folder = any(all);
        if (roll < 0.75)
            return Action{Kind::Remake, device, folder};
        if (roll < 0.82)
            return Action{Kind::MoveOutAndRemake, device, folder};
        if (roll < 0.9)
        {
            const auto others = paths([&](const std::string& path, const Item& item)
                                      { return item.folder && shareOf(path) != shareOf(folder); });
            if (others.empty())
                return std::nullopt;
            return Action{Kind::MoveAcrossAndRemake, device, folder, join(any(others), nameOf(folder))};
        }
        if (firstOfRound && mWorld.link[0].empty() && mWorld.link[1].empty())
            return Action{Kind::ReplaceByLink, device, folder};
        return std::nullopt;
    }

    std::uint64_t mSeed;
    std::mt19937_64 mRandom;
    World mWorld;
    int mContents = 0;
};

// ---- Running a sequence -----------------------------------------------------------------------------------------

// The tree as a Device or the server holds it: kind and content by path.
using Picture = std::map<std::string, std::pair<bool, std::string>>;

std::string differences(const Picture& expected, const Picture& actual, const std::string& where)
{
    std::ostringstream text;
    for (const auto& [path, item] : expected)
    {
        const auto found = actual.find(path);
        if (found == actual.end())
            text << "  " << where << " lacks " << path << "\n";
        else if (found->second != item)
            text << "  " << where << " holds another " << path << ": '" << found->second.second << "' instead of '"
                 << item.second << "'\n";
    }
    for (const auto& [path, item] : actual)
        if (!expected.contains(path))
            text << "  " << where << " holds " << path << (item.first ? "/" : " '" + item.second + "'") << " too\n";
    return text.str();
}

bool gShrinking = false;

// WAYFOLD_RANDOM_LOG=DEBUG (or another level): the log at that level (the Devices write it in their data folder,
// whence it is copied to WAYFOLD_TEST_LOG_COPY on a failure).
const std::unique_ptr<test::LogCapture> gLog = []
{
    const char* level = std::getenv("WAYFOLD_RANDOM_LOG");
    return level ? std::make_unique<test::LogCapture>(level) : nullptr;
}();

class Run : public TwoDevices
{
public:
    explicit Run(const Options& options) : mOptions(options)
    {
        gUnwatched = options.unwatched ? "/Cold" : "";
        for (Device* device : {&one, &two})
        {
            device->settings.maxSnapshotDelay = 1s;
            // Changes where no watch reports are found by the regular rescans.
            device->settings.rescanIntervalSeconds = options.unwatched ? 1 : 0;
        }
        mOutside = scratch.makeDirectory("outside");
        mWorld.unwatched = options.unwatched;
    }
    ~Run()
    {
        one.engine.reset();
        two.engine.reset();
        gUnwatched.clear();
    }

    // Empty when every check held; else what failed.
    std::string play(const std::vector<Action>& actions)
    {
        start(one);
        start(two);
        for (const Action& action : actions)
        {
            if (!mWorld.apply(action))
                continue;
            if (action.pauseMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(action.pauseMs));
            act(action);
            if (action.kind == Kind::Settle)
                if (std::string failure = settle(); !failure.empty())
                    return "at '" + describe(action) + "' (action " + std::to_string(&action - actions.data()) +
                           "):\n" + failure;
        }
        return {};
    }

private:
    Device& device(int d) { return d == 0 ? one : two; }
    fs::path at(int d, const std::string& path) { return path.empty() ? device(d).folder : device(d).folder / path; }

    void act(const Action& action)
    {
        const int d = action.device;
        const fs::path path = at(d, action.path);
        const fs::path target = at(d, action.target);
        const fs::path aside = fs::path(mOutside) / std::to_string(++mAside);
        switch (action.kind)
        {
        case Kind::CreateFile:
        case Kind::Edit:
            writeFile(path, action.content);
            break;
        case Kind::CreateFolder:
            fs::create_directory(path);
            break;
        case Kind::SaveThroughRename:
            writeFile(aside, action.content);
            fs::rename(aside, path);
            break;
        case Kind::Rename:
        case Kind::Move:
            fs::rename(path, target);
            break;
        case Kind::MoveDuringScan:
        {
            // Right before a scan of this Device opens the item's folder; a change in the Wayfold folder itself
            // (whose files take no part) asks for that scan.
            const std::string folder = at(d, parentOf(action.path)).string();
            const fs::path poke = device(d).folder / "poke";
            if (!changeWhenTheScanOpens([folder](const std::string& opened) { return opened == folder; },
                                        [&] { fs::rename(path, target); }, [&] { writeFile(poke, "poke"); }, 5s))
                fs::rename(path, target);
            fs::remove(poke);
            break;
        }
        case Kind::MoveBackTwice:
        {
            // A file written all the while keeps the folder from being quiet, so that each scan goes out as it is
            // made, the one that misses the document too.
            std::atomic<bool> writing{true};
            std::thread writer(
                [&, busy = device(d).folder / "busy"]
                {
                    for (int i = 0; writing; ++i, std::this_thread::sleep_for(50ms))
                        writeFile(busy, std::to_string(i));
                    fs::remove(busy);
                });
            qcl::scope::Guard stopWriting([&] { writing = false; writer.join(); });
            const fs::path through = at(d, join(action.content, nameOf(action.path)));
            const fs::path poke = device(d).folder / "poke";
            for (const auto& [from, to] : {std::pair{path, through}, std::pair{through, target}})
            {
                const std::string folder = from.parent_path().string();
                if (!changeWhenTheScanOpens([folder](const std::string& opened) { return opened == folder; },
                                            [&] { fs::rename(from, to); }, [&] { writeFile(poke, "poke"); }, 5s))
                    fs::rename(from, to);
                fs::remove(poke);
            }
            break;
        }
        case Kind::Remove:
            fs::remove_all(path);
            break;
        case Kind::Remake:
            fs::remove_all(path);
            fs::create_directory(path);
            break;
        case Kind::MoveOutAndRemake:
            fs::rename(path, aside);
            fs::create_directory(path);
            break;
        case Kind::MoveAcrossAndRemake:
            fs::rename(path, target);
            fs::create_directory(path);
            break;
        case Kind::ReplaceByLink:
            fs::rename(path, aside);
            fs::create_directory_symlink(aside, path);
            mLinkedTo[d] = aside;
            break;
        case Kind::RemoveLink:
            fs::remove(path);
            fs::remove_all(mLinkedTo[d]);
            break;
        case Kind::PutBack:
            fs::remove(path);
            fs::rename(mLinkedTo[d], path);
            break;
        case Kind::Stop:
            stop(device(d));
            break;
        case Kind::Start:
            start(device(d));
            break;
        case Kind::TakeCopy:
            mCopy[d] = scratch.makeDirectory("copies/" + std::to_string(mWorld.copy[d]->number));
            copyTree(at(d, action.target), fs::path(mCopy[d]) / "copy");
            break;
        case Kind::RestoreCopy:
        {
            const fs::path place = at(d, mWorld.copy[d]->scope);
            if (mWorld.restoredAsCopy)
                noteRestoredContents(*mWorld.copy[d], d, place, fs::path(mCopy[d]) / "copy");
            fs::remove_all(place);
            copyTree(fs::path(mCopy[d]) / "copy", place);
            break;
        }
        case Kind::RestoreDocument:
        {
            const std::string& scope = mWorld.copy[d]->scope;
            const std::string below = scope.empty() ? action.path : action.path.substr(scope.size() + 1);
            const fs::path kept = fs::path(mCopy[d]) / "copy" / below;
            copyTree(kept, aside);
            fs::rename(aside, path);
            break;
        }
        case Kind::SaveBackInTime:
            writeFile(aside, action.content);
            fs::last_write_time(aside, fs::file_time_type::clock::now() - 2h);
            fs::rename(aside, path);
            break;
        case Kind::SwapForAnother:
        {
            fs::rename(path, aside);
            if (!action.target.empty())
            {
                writeFile(path / action.target, action.content);
                fs::last_write_time(path / action.target, fs::file_time_type::clock::now() - 2h);
            }
            writeFile(path / kSwappedInName, action.content + " (new)");
            break;
        }
        case Kind::Settle:
            break;
        case Kind::EditElsewhere:
        {
            // On the server before the stopped Device starts; no version a user wrote may be lost from it.
            writeFile(path, action.content);
            const std::string share = shareOf(action.path);
            const std::wstring below = qcl::string::utf8ToUtf16(action.path.substr(share.size() + 1));
            waitUntil([&] { return serverContent(qcl::string::utf8ToUtf16(share), below) == action.content; }, 20s);
            mWrittenElsewhere.insert(action.content);
            break;
        }
        }
    }

    static void copyTree(const fs::path& from, const fs::path& to)
    {
        const std::string command = "cp -a '" + from.string() + "' '" + to.string() + "'";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("failed: " + command);
    }

    // Where a restored copy and the folder it replaces hold another content under one name, the newer file is an
    // edit and wins, and the other content must stay somewhere (in the server's history or in the trash). The user
    // is told of each older one that the server's version replaces.
    void noteRestoredContents(const Copy& copy, int d, const fs::path& place, const fs::path& copyFolder)
    {
        const auto modified = [](const fs::path& file) { return fs::last_write_time(file); };
        for (const auto& [path, item] : copy.model)
        {
            if (item.folder || !mWorld.model.contains(path) || mWorld.model.at(path).content == item.content)
                continue;
            const std::string below = copy.scope.empty() ? path : path.substr(copy.scope.size() + 1);
            std::string& content = mWorld.model.at(path).content;
            if (modified(copyFolder / below) > modified(place / below))
                mWorld.mustBeKept[std::exchange(content, item.content)] = mWorld.model.at(path).identity;
            else
            {
                mWorld.mustBeKept[item.content] = 0;
                mWorld.mustBeTold[d].insert(path);
            }
        }
    }

    Picture expected(const std::string& hiddenBelow = {}) const
    {
        Picture picture;
        for (const auto& [path, item] : mWorld.model)
            if (hiddenBelow.empty() || !isAtOrBelow(path, hiddenBelow))
                picture[path] = {item.folder, item.content};
        return picture;
    }

    // What the user sees of a Device's folder: no link followed, nothing the engine hides.
    static Picture onDisk(const fs::path& folder)
    {
        Picture picture;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::end(it); it.increment(error))
        {
            const fs::path& path = it->path();
            char value[64];
            if (it->is_symlink() || ::lgetxattr(path.c_str(), "user.wayfold.attributes", value, sizeof value) >= 0)
            {
                it.disable_recursion_pending();
                continue;
            }
            const std::string relative = path.lexically_relative(folder).string();
            picture[relative] = {it->is_directory(), it->is_directory() ? "" : readFile(path).value_or("?")};
        }
        return picture;
    }

    // The server's tree, with the id of each item (a Share's own id for a Share).
    Picture onServer(std::map<std::string, qcl::uint128>* ids = nullptr)
    {
        Picture picture;
        const std::function<void(const dwl::IdPair&, const std::string&)> walk =
            [&](const dwl::IdPair& folder, const std::string& where)
        {
            for (const auto& child : probe.getChildren(folder))
            {
                const std::string path = where + "/" + qcl::string::utf16ToUtf8(child.name);
                const bool isFolder = child.type == dwl::IWayfoldApi::Asset::Folder;
                picture[path] = {isFolder, isFolder ? "" : server.content(idText(child.assetId), child.contentVersion)
                                                              .value_or("")};
                if (ids)
                    (*ids)[path] = child.assetId;
                if (isFolder)
                    walk({child.shareId, child.assetId}, path);
            }
        };
        for (const auto& share : probe.getShares())
        {
            const std::string name = qcl::string::utf16ToUtf8(share.name);
            picture[name] = {true, ""};
            if (ids)
                (*ids)[name] = share.shareId;
            walk({share.shareId, share.rootId}, name);
        }
        return picture;
    }

    std::string differencesNow()
    {
        std::string text;
        try
        {
            text = differences(expected(), onServer(), "the server");
        }
        catch (const url::Error& error)
        {
            return "the server's tree changed while it was read: " + std::string(error.what());
        }
        for (int d : {0, 1})
            if (mWorld.running[d])
                text += differences(expected(mWorld.link[d]), onDisk(device(d).folder), d == 0 ? "one" : "two");
        return text;
    }

    std::string settle()
    {
        std::string failure;
        // Shorter while a failing sequence is cut down: each try that fails waits this long.
        const auto longest = gShrinking ? 15s : 40s;
        // Two snapshots of each running Device made since now, the second one scanned all after the last action (a
        // change in the Wayfold folder itself, which takes no part, asks for them where no watch reports).
        for (int d : {0, 1})
            for (int poke = 0; poke < 2 && mWorld.running[d]; ++poke)
            {
                const std::size_t made = device(d).engine->snapshots();
                writeFile(device(d).folder / "poke", "poke");
                fs::remove(device(d).folder / "poke");
                if (!waitUntil([&] { return device(d).engine->snapshots() > made; }, longest))
                    return std::string(d == 0 ? "one" : "two") + " made no snapshot";
            }
        if (!waitUntil([&] { return (failure = differencesNow()).empty(); }, longest, 200ms))
            return "the Devices and the server did not come to what the users left:\n" + failure;
        std::ostringstream text;
        // Each item keeps its server identity while the users' actions keep it.
        std::map<std::string, qcl::uint128> ids;
        onServer(&ids);
        for (const auto& [path, item] : mWorld.model)
        {
            const auto known = mServerIds.find(item.identity);
            if (known != mServerIds.end() && known->second != ids[path])
                text << "  " << path << " was removed on the server and made anew (it lost its history)\n";
            mServerIds[item.identity] = ids[path];
        }
        std::set<std::uint64_t> identities;
        for (const auto& [path, item] : mWorld.model)
            identities.insert(item.identity);
        for (const auto& [content, history] : mWorld.mustBeKept)
            if ((!history || identities.contains(history)) && !trashHolds(content) && !serverHolds(content))
                text << "  the content '" << content << "' that a user displaced is lost\n";
        for (int d : {0, 1})
        {
            if (!device(d).engine)
                continue;
            std::wstring told;
            for (const std::wstring& copy : device(d).engine->reports.details("onCopyRestored"))
                told += copy + L" ";
            for (const std::string& path : std::exchange(mWorld.mustBeTold[d], {}))
                if (told.find(L" " + qcl::string::utf8ToUtf16(path) + L" ") == std::wstring::npos)
                    text << "  " << (d == 0 ? "one" : "two") << " did not tell that the server's version of " << path
                         << " displaced the restored copy's\n";
        }
        // Until the next quiet point, when a user may remove what both Devices have seen.
        for (const std::string& content : std::exchange(mWrittenElsewhere, {}))
            if (!serverHolds(content))
                text << "  the content '" << content << "' that the other Device wrote meanwhile is lost\n";
        for (int d : {0, 1})
            if (device(d).engine)
                for (const std::wstring& error : device(d).engine->reports.details("threadError"))
                    text << "  " << (d == 0 ? "one" : "two") << " failed: " << qcl::string::utf16ToUtf8(error) << "\n";
        for (const std::string& violation : server.violations())
            text << "  the server saw: " << violation << "\n";
        return text.str();
    }

    // Whether any version of a document on the server holds the content.
    bool serverHolds(const std::string& content)
    {
        std::map<std::string, qcl::uint128> ids;
        onServer(&ids);
        for (const auto& [path, id] : ids)
            for (std::uint64_t version = 1;; ++version)
            {
                const auto stored = server.content(idText(id), version);
                if (!stored)
                    break;
                if (*stored == content)
                    return true;
            }
        return false;
    }

    // Whether a file of the trash, at any depth, holds the content.
    static bool trashHolds(const std::string& content)
    {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(dataHome() / "Trash/files", error);
             !error && it != fs::end(it); it.increment(error))
            if (it->is_regular_file() && readFile(it->path()) == content)
                return true;
        return false;
    }

    Options mOptions;
    World mWorld;
    std::string mOutside;
    int mAside = 0;
    fs::path mLinkedTo[2];
    std::string mCopy[2];
    std::map<std::uint64_t, qcl::uint128> mServerIds; // by identity, as last seen
    std::set<std::string> mWrittenElsewhere; // while a Device was stopped, since the last quiet point
};

// ---- Seeds, replay and shrinking --------------------------------------------------------------------------------

std::vector<std::uint64_t> seedsToRun()
{
    const char* text = std::getenv("WAYFOLD_RANDOM_SEEDS");
    const std::string seeds = text ? text : "1-2";
    const auto dash = seeds.find('-');
    const std::uint64_t first = std::stoull(seeds.substr(0, dash));
    const std::uint64_t last = dash == std::string::npos ? first : std::stoull(seeds.substr(dash + 1));
    std::vector<std::uint64_t> all;
    for (std::uint64_t seed = first; seed <= last; ++seed)
        all.push_back(seed);
    return all;
}

int roundsPerSeed()
{
    const char* text = std::getenv("WAYFOLD_RANDOM_ROUNDS");
    return text ? std::atoi(text) : 12;
}

// The indices of the actions to play: WAYFOLD_RANDOM_KEEP, or all.
std::vector<std::size_t> actionsToKeep(std::size_t count)
{
    std::vector<std::size_t> kept;
    if (const char* text = std::getenv("WAYFOLD_RANDOM_KEEP"))
    {
        std::istringstream list(text);
        for (std::string index; std::getline(list, index, ',');)
            kept.push_back(std::stoul(index));
        return kept;
    }
    for (std::size_t i = 0; i < count; ++i)
        kept.push_back(i);
    return kept;
}

std::string playSubset(const Options& options, const std::vector<Action>& all, const std::vector<std::size_t>& kept)
{
    std::vector<Action> actions;
    for (const std::size_t index : kept)
        actions.push_back(all.at(index));
    if (actions.empty() || actions.back().kind != Kind::Settle)
        actions.push_back({Kind::Settle});
    Run run(options);
    return run.play(actions);
}

// Cuts the failing list down (delta debugging over the actions): a part whose removal still fails goes.
std::vector<std::size_t> shrink(const Options& options, const std::vector<Action>& all, std::vector<std::size_t> kept)
{
    int budget = 60; // runs
    for (std::size_t parts = 2; kept.size() > 1 && budget > 0;)
    {
        const std::size_t size = (kept.size() + parts - 1) / parts;
        bool removed = false;
        for (std::size_t start = 0; start < kept.size() && budget > 0; start += size)
        {
            std::vector<std::size_t> rest(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(start));
            rest.insert(rest.end(), kept.begin() + static_cast<std::ptrdiff_t>(std::min(start + size, kept.size())),
                        kept.end());
            --budget;
            if (!playSubset(options, all, rest).empty())
            {
                kept = std::move(rest);
                removed = true;
                break;
            }
        }
        if (!removed)
        {
            if (size == 1)
                break;
            parts = std::min(parts * 2, kept.size());
        }
        else
            parts = std::max<std::size_t>(parts - 1, 2);
    }
    return kept;
}

TEST(RandomCheck, WhatTheUsersLeaveIsWhatEveryDeviceAndTheServerHold)
{
    for (const std::uint64_t seed : seedsToRun())
    {
        Generator generator(seed);
        const Options options = generator.options();
        const std::vector<Action> all = generator.sequence(roundsPerSeed());
        std::vector<std::size_t> kept = actionsToKeep(all.size());
        std::cout << "seed " << seed << ": " << all.size() << " actions" << (options.unwatched ? ", Cold unwatched" : "")
                  << std::endl;
        if (std::getenv("WAYFOLD_RANDOM_LIST")) // the actions only, to see what a range of seeds exercises
        {
            for (const Action& action : all)
                std::cout << "  " << describe(action) << "\n";
            continue;
        }
        const std::string failure = playSubset(options, all, kept);
        if (failure.empty())
            continue;
        if (const char* keep = std::getenv("WAYFOLD_TEST_LOG_COPY"))
        {
            std::error_code ignored;
            fs::copy_file(TwoDevices::dataHome() / "quillmere/Logging/Wayfold.log",
                          keep, fs::copy_options::overwrite_existing, ignored);
        }
        std::ostringstream report;
        report << "seed " << seed << " fails " << failure;
        if (!std::getenv("CI") && !std::getenv("WAYFOLD_RANDOM_KEEP"))
        {
            gShrinking = true;
            kept = shrink(options, all, kept);
            gShrinking = false;
            report << "cut down to:\n";
        }
        std::string indices;
        for (const std::size_t index : kept)
        {
            report << "  " << index << "  " << describe(all[index]) << "\n";
            indices += (indices.empty() ? "" : ",") + std::to_string(index);
        }
        report << "replay: WAYFOLD_RANDOM_SEEDS=" << seed << " WAYFOLD_RANDOM_ROUNDS=" << roundsPerSeed()
               << " WAYFOLD_RANDOM_KEEP=" << indices << " " << program_invocation_name;
        ADD_FAILURE() << report.str();
    }
}
} // namespace
} // namespace enginetest
