#pragma once
// The operation journal of a game folder: what an install, an update or an
// uninstall is about to do, written down before the first file is touched,
// so that a run killed halfway can be set right by the next program that
// opens the game folder.
//
// Layout: game folder + res_jxw/journal/
//   journal        the text below; present only while an operation runs
//   old/<n>        the old bytes of the n-th replaced or deleted file (a hard
//                  link, or a byte copy where no link can be made). A link
//                  keeps the old bytes only because the programs replace a
//                  file by renaming a new one over it (fs::Beneath::write and
//                  copy_in, fs::copy_file_replace, fs::write_file_atomic) and
//                  never write into it.
//   before.xml     the record the operation replaces or removes (registry form)
//   after.xml      the record the operation adds (registry form)
//
// The journal is written to a temporary name, flushed and renamed into place,
// then the folder is flushed: a journal that exists is complete. It is removed
// only after the registry has been saved and flushed.
//
// Recovery, under the registry lock:
// - install or update: undone. The temporary files that a copy or write cut
//   short leaves beside a created or replaced file are deleted (they are known
//   by their names, fs::write_temporary_target), created files are deleted,
//   replaced and deleted files get their old bytes back, created folders that
//   are empty again are removed, the added record is taken out of the registry and the replaced
//   one put back at its place.
// - uninstall: finished. The listed files still there are deleted and the
//   removed record is taken out of the registry.
// All work in the game folder (keeping old bytes, writing the journal,
// undoing, finishing) is done beneath it through an fs::Beneath opened on
// it, never by path, so a folder swapped for a link never leads it out.
// Paths in the journal are outside input once a program has crashed: each
// must be a plain relative entry, and one with a link on the way is refused.
//
// One operation at a time per game folder: a Session holds the registry lock
// (res_jxw/list.lock) from before it writes the journal until after it has
// removed it, so a journal found under the lock was left by a program that
// died.
//
// Using it (an uninstall):
//   journal::Session session(game_folder);          // waits for the lock, recovers
//   registry::Registry reg; reg.open(game_folder, false);
//   k = …record to remove…; files = …paths to delete…
//   journal::Plan plan{journal::Op::Uninstall, id, {}, files, k};
//   if (!session.begin(plan, reg)) → give up, nothing touched
//   delete the files; reg.remove(k); reg.save(game_folder) → on failure return
//   (the journal stays: the next start finishes the uninstall)
//   session.commit();
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/package/registry.h"
#include "common/package/registry_lock.h"

namespace jx::journal {

enum class Op { Install, Update, Uninstall };

// What an operation is about to do.
struct Plan {
    Op op = Op::Install;
    std::string id;  // the plug-in's ID, as registry bytes
    // Files it will write: created when missing, replaced when present.
    // Absolute paths below the game folder.
    std::vector<std::filesystem::path> writes;
    // More files it will write, as entries below the game folder
    // ("/"-separated, each component a plain name, as fs::Beneath::locate
    // spells them): for a writer of thousands of files, without a path
    // object for each.
    std::vector<std::string> write_entries;
    // Files it will delete (absolute, below the game folder). Missing ones
    // are left out of the journal.
    std::vector<std::filesystem::path> deletes;
    // The record (1-based, in the registry given to begin()) that the
    // operation replaces or removes; 0 for none.
    int old_index = 0;
    // The record it adds (install and update).
    std::optional<registry::Record> new_record;
};

// What the recovery of a left journal did.
struct Recovery {
    enum class Outcome {
        Nothing,   // no journal was left
        Undone,    // an install or update was undone
        Finished,  // an uninstall was finished
        Busy,      // another program holds the registry lock: its journal is live
        Damaged,   // a journal that cannot be read; set aside as res_jxw/journal-damaged
        Failed,    // some of the work could not be done; the journal stays for the next start
    };
    Outcome outcome = Outcome::Nothing;
    Op op = Op::Install;
    std::string id;    // registry bytes
    int files = 0;     // files deleted, restored or put back (temporaries included)
    int refused = 0;   // journal paths refused (outside the game folder, or a link on the way)
};

// game folder + res_jxw/journal (the res_jxw folder matched without case).
std::filesystem::path journal_folder(const std::filesystem::path& game_folder);

// True when game folder + res_jxw/journal/journal exists (no lock taken).
bool journal_left(const std::filesystem::path& game_folder);

// Finishes or undoes what a left journal says, under the registry lock. Does
// not wait: while another program holds the lock, answers Busy and touches
// nothing (that program will recover any journal when it takes the lock).
Recovery recover(const std::filesystem::path& game_folder);

// What the player is told about a recovery, in UTF-8; empty for Nothing and Busy.
std::string describe(const Recovery& r);

// One journaled operation on a game folder.
class Session {
public:
    // Waits for the registry lock of the game folder and keeps it until the
    // session ends, then recovers any journal left there (recovered()).
    explicit Session(const std::filesystem::path& game_folder);
    // Without commit(): an install or update is undone (as roll_back()); an
    // uninstall's journal stays for the next start to finish.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool locked() const;
    const Recovery& recovered() const { return recovered_; }

    // Writes and flushes the journal and keeps the old bytes of every file
    // the plan replaces or deletes (for an uninstall, which is finished and
    // never undone, no old bytes are kept). `before` is the registry as it is
    // on disk now, opened under this session's lock. False, with nothing in
    // the game folder changed, when a path lies outside the game folder or
    // the journal cannot be written.
    bool begin(const Plan& plan, const registry::Registry& before);

    // After the registry has been saved: flushes the registry's folder and
    // removes the journal. False when the journal could not be removed.
    bool commit();

    // Undoes the operation now (an install whose copy failed), as a recovery
    // would, and removes the journal.
    Recovery roll_back();

private:
    std::filesystem::path game_folder_;
    std::optional<registry::RegistryLock> lock_;
    bool active_ = false;
    Op op_ = Op::Install;
    Recovery recovered_;
};

// Test hook: when the environment variable JXBOX_TEST_KILL_AT names this
// point ("name", or "name:n" for the n-th time a counted point is passed),
// the process kills itself with SIGKILL, as a crash or a kill from outside
// would end it there.
void test_point(std::string_view name, long n = -1);

// Test only: JXBOX_TEST_NO_JOURNAL=1 turns the journal off (nothing written,
// nothing recovered), to measure what a kill does without it.
bool disabled_for_test();

}  // namespace jx::journal
