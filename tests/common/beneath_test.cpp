// Work beneath one folder: links at every level are refused and lead nowhere,
// names are matched without letter case, both ways of resolving agree, and a
// folder swapped for a link while work runs never leads a write or a delete
// out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "common/fs/beneath.h"
#include "common/fs/files.h"
#include "tests/support/temp_dir.h"

namespace stdfs = std::filesystem;
using jx::fs::Beneath;
using jxtest::read_bytes;
using jxtest::write_bytes;

namespace {

constexpr Beneath::Resolver kResolvers[] = {Beneath::Resolver::Auto, Beneath::Resolver::Walk};

const char* name_of(Beneath::Resolver r) { return r == Beneath::Resolver::Auto ? "auto" : "walk"; }

// Everything below a folder, links shown as links: path -> kind and bytes
// (or link target).
std::map<std::string, std::string> snapshot(const stdfs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (stdfs::recursive_directory_iterator it(root, stdfs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(root).generic_string();
        const auto st = it->symlink_status();
        if (stdfs::is_symlink(st)) out[rel] = "link -> " + stdfs::read_symlink(it->path()).string();
        else if (stdfs::is_directory(st)) out[rel] = "folder";
        else out[rel] = "file " + read_bytes(it->path());
    }
    return out;
}

// A game folder with links at each level into a folder beside it.
struct LinkWorld {
    jxtest::TempDir tmp;
    stdfs::path game = tmp / "game";
    stdfs::path outside = tmp / "outside";
    stdfs::path source = tmp / "source.bin";

    LinkWorld() {
        write_bytes(outside / "victim.txt", "outside bytes");
        write_bytes(outside / "x", "outside x");
        write_bytes(outside / "sub/deep.txt", "outside deep");
        write_bytes(game / "real.txt", "inside");
        write_bytes(game / "res_mods/1.0/gui/a.xml", "a");
        write_bytes(source, "package bytes");
        // A folder link at the top and one deeper, a link as the last
        // component (to a file and to a folder), links that point nowhere.
        stdfs::create_directory_symlink(outside, game / "linkdir");
        stdfs::create_directory_symlink(outside, game / "res_mods/1.0/linkdir2");
        stdfs::create_symlink(outside / "victim.txt", game / "file.lnk");
        stdfs::create_symlink(outside / "newfile", game / "dangling");
        stdfs::create_directory_symlink(outside / "newdir", game / "danglingdir");
        stdfs::create_directory_symlink("../outside", game / "relative");
    }
};

std::string errno_name(int e) {
    switch (e) {
        case ELOOP: return "ELOOP";
        case ENOTDIR: return "ENOTDIR";
        case EISDIR: return "EISDIR";
        case ENOENT: return "ENOENT";
        case EEXIST: return "EEXIST";
        case EINVAL: return "EINVAL";
        case EXDEV: return "EXDEV";
        case ENOTEMPTY: return "ENOTEMPTY";
        default: return std::to_string(e);
    }
}

}  // namespace

// ---- Links --------------------------------------------------------------------

TEST(Beneath, LinksAtEachLevelAreRefusedAndNothingOutsideIsTouched) {
    // Entries that pass a link on the way, or end in one.
    const char* through[] = {"linkdir/victim.txt",      "LINKDIR\\victim.txt", "res_mods/1.0/linkdir2/victim.txt",
                             "res_mods\\1.0\\LinkDir2\\sub\\deep.txt", "danglingdir/x",  "relative/victim.txt",
                             "linkdir/sub/deep.txt"};
    const char* ending[] = {"file.lnk", "FILE.LNK", "dangling", "danglingdir", "linkdir", "res_mods/1.0/linkdir2"};

    struct Op {
        const char* name;
        std::function<bool(Beneath&, const std::string&, const stdfs::path&)> run;
    };
    const Op ops[] = {
        {"write", [](Beneath& b, const std::string& e, const stdfs::path&) { return b.write(e, "evil"); }},
        {"copy_in", [](Beneath& b, const std::string& e, const stdfs::path& src) { return b.copy_in(e, src); }},
        {"copy to", [](Beneath& b, const std::string& e, const stdfs::path&) { return b.copy("real.txt", e); }},
        {"copy from", [](Beneath& b, const std::string& e, const stdfs::path&) { return b.copy(e, "stolen.txt"); }},
        {"read", [](Beneath& b, const std::string& e, const stdfs::path&) { return b.read(e).has_value(); }},
        {"list", [](Beneath& b, const std::string& e, const stdfs::path&) { return b.list(e).has_value(); }},
        {"create_folders", [](Beneath& b, const std::string& e, const stdfs::path&) { return b.create_folders(e); }},
        {"create_parents",
         [](Beneath& b, const std::string& e, const stdfs::path&) { return b.create_parents(e + "/new/x"); }},
        {"rename onto", [](Beneath& b, const std::string& e,
                           const stdfs::path&) { return b.rename("real.txt", e, Beneath::Replace::Yes); }},
        {"rename onto, no replace",
         [](Beneath& b, const std::string& e, const stdfs::path&) {
             return b.rename("real.txt", e, Beneath::Replace::No);
         }},
        {"rename away", [](Beneath& b, const std::string& e, const stdfs::path&) { return b.rename(e, "moved"); }},
        {"link onto", [](Beneath& b, const std::string& e, const stdfs::path&) { return b.link("real.txt", e); }},
        {"link from", [](Beneath& b, const std::string& e, const stdfs::path&) { return b.link(e, "linked"); }},
        {"remove_file", [](Beneath& b, const std::string& e, const stdfs::path&) { return b.remove_file(e); }},
        {"remove_folder", [](Beneath& b, const std::string& e, const stdfs::path&) { return b.remove_folder(e); }},
        {"remove_tree", [](Beneath& b, const std::string& e, const stdfs::path&) { return b.remove_tree(e); }},
        {"sync_folder", [](Beneath& b, const std::string& e, const stdfs::path&) { return b.sync_folder(e); }},
    };

    for (const auto resolver : kResolvers) {
        SCOPED_TRACE(name_of(resolver));
        LinkWorld w;
        const auto outside_before = snapshot(w.outside);
        const auto game_before = snapshot(w.game);
        Beneath game(w.game, resolver);
        ASSERT_TRUE(game.valid());
        for (const Op& op : ops) {
            for (const char* e : through) {
                SCOPED_TRACE(std::string(op.name) + " " + e);
                errno = 0;
                EXPECT_FALSE(op.run(game, e, w.source));
                // A link on the way fails the lookup itself.
                EXPECT_EQ(errno_name(errno), "ELOOP");
            }
            for (const char* e : ending) {
                SCOPED_TRACE(std::string(op.name) + " " + e);
                errno = 0;
                EXPECT_FALSE(op.run(game, e, w.source));
                EXPECT_NE(errno, 0);
            }
        }
        // Seen, not followed.
        for (const char* e : through) EXPECT_EQ(game.kind(e), std::nullopt) << e;
        for (const char* e : ending) EXPECT_EQ(game.kind(e), Beneath::Kind::Link) << e;
        EXPECT_EQ(game.locate("linkdir/victim.txt"), std::nullopt);

        EXPECT_EQ(snapshot(w.outside), outside_before);
        EXPECT_FALSE(stdfs::exists(w.tmp / "outside/newfile"));
        EXPECT_FALSE(stdfs::exists(w.tmp / "outside/newdir"));
        // The links themselves are still there, and nothing else changed.
        EXPECT_EQ(snapshot(w.game), game_before);
    }
}

TEST(Beneath, EntriesThatWouldLeaveTheRootAreRefused) {
    const char* refused[] = {"../outside/victim.txt", "a/../../outside/x", "/etc/passwd", "\\x", "C:\\x",
                             "c:x",                   "a\\b:c"};
    for (const auto resolver : kResolvers) {
        SCOPED_TRACE(name_of(resolver));
        LinkWorld w;
        const auto outside_before = snapshot(w.outside);
        Beneath game(w.game / "res_mods", resolver);
        for (const char* e : refused) {
            SCOPED_TRACE(e);
            errno = 0;
            EXPECT_FALSE(game.write(e, "evil"));
            EXPECT_EQ(errno, EINVAL);
            EXPECT_FALSE(game.create_folders(e));
            EXPECT_FALSE(game.remove_file(e));
            EXPECT_FALSE(game.remove_tree(e));
            EXPECT_FALSE(game.rename("1.0/gui/a.xml", e));
            EXPECT_FALSE(game.read(e));
            EXPECT_EQ(game.kind(e), std::nullopt);
            EXPECT_EQ(game.locate(e), std::nullopt);
        }
        // The root itself is never removed.
        EXPECT_FALSE(game.remove_tree(""));
        EXPECT_FALSE(game.remove_tree("."));
        EXPECT_FALSE(game.remove_folder(""));
        EXPECT_TRUE(stdfs::is_directory(w.game / "res_mods"));
        EXPECT_EQ(snapshot(w.outside), outside_before);
        EXPECT_EQ(read_bytes(w.game / "res_mods/1.0/gui/a.xml"), "a");
    }
}

TEST(Beneath, ARootThatCannotBeOpenedDoesNothing) {
    jxtest::TempDir tmp;
    write_bytes(tmp / "file", "x");
    for (const stdfs::path& root : {stdfs::path(), tmp / "missing", tmp / "file"}) {
        Beneath b(root);
        EXPECT_FALSE(b.valid()) << root;
        EXPECT_FALSE(b.write("a.txt", "x"));
        EXPECT_FALSE(b.create_folders("a"));
        EXPECT_EQ(b.kind("a.txt"), std::nullopt);
    }
    EXPECT_FALSE(stdfs::exists(tmp / "missing"));
    EXPECT_EQ(read_bytes(tmp / "file"), "x");
}

// ---- Letter case ----------------------------------------------------------------

TEST(Beneath, NamesAreMatchedWithoutLetterCaseAsResolveNocaseDoes) {
    for (const auto resolver : kResolvers) {
        SCOPED_TRACE(name_of(resolver));
        jxtest::TempDir tmp;
        const stdfs::path g = tmp / "game";
        write_bytes(g / "Res_Mods/1.0/GUI/Main.xml", "main");
        write_bytes(g / "Res_Mods/1.0/both.txt", "lower");
        write_bytes(g / "Res_Mods/1.0/BOTH.txt", "upper");
        Beneath game(g, resolver);

        struct Case {
            const char* entry;
            const char* located;
        } cases[] = {
            {"res_mods\\1.0\\gui\\main.xml", "Res_Mods/1.0/GUI/Main.xml"},
            {"RES_MODS/1.0/Gui/MAIN.XML", "Res_Mods/1.0/GUI/Main.xml"},
            {"res_mods/1.0/new/File.txt", "Res_Mods/1.0/new/File.txt"},
            {"res_mods//1.0/./gui\\", "Res_Mods/1.0/GUI"},
            {"res_mods/1.0/BOTH.txt", "Res_Mods/1.0/BOTH.txt"},  // the name as written wins
            {"res_mods/1.0/both.txt", "Res_Mods/1.0/both.txt"},
            {"", ""},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.entry);
            EXPECT_EQ(game.locate(c.entry), std::optional<std::string>(c.located));
            if (*c.entry) {
                EXPECT_EQ(game.path_of(c.entry), jx::fs::resolve_nocase(g, c.entry));
            }
        }

        // Work lands on the names that exist; what is missing is made as
        // written.
        EXPECT_TRUE(game.write("RES_MODS/1.0/gui/MAIN.XML", "replaced"));
        EXPECT_EQ(read_bytes(g / "Res_Mods/1.0/GUI/Main.xml"), "replaced");
        EXPECT_EQ(game.read("res_mods/1.0/GUI/main.xml"), std::optional<std::string>("replaced"));
        EXPECT_TRUE(game.create_folders("res_mods/1.0/gui/Flash/Sub"));
        EXPECT_TRUE(stdfs::is_directory(g / "Res_Mods/1.0/GUI/Flash/Sub"));
        EXPECT_TRUE(game.rename("res_mods/1.0/gui/main.xml", "RES_MODS/1.0/gui/main.xml_bak", Beneath::Replace::No));
        EXPECT_EQ(read_bytes(g / "Res_Mods/1.0/GUI/main.xml_bak"), "replaced");
        // An existing name in other letter case counts as taken.
        write_bytes(g / "Res_Mods/1.0/GUI/Other.xml", "other");
        errno = 0;
        EXPECT_FALSE(game.rename("res_mods/1.0/gui/main.xml_bak", "res_mods/1.0/gui/OTHER.XML", Beneath::Replace::No));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_TRUE(game.remove_file("res_mods/1.0/gui/MAIN.XML_BAK"));
        EXPECT_EQ(game.kind("res_mods/1.0/gui/main.xml_bak"), Beneath::Kind::Missing);
        EXPECT_EQ(snapshot(g).count("res_mods"), 0u);  // no second tree in other letter case
    }
}

// ---- The operations ------------------------------------------------------------------

TEST(Beneath, OperationsDoWhatTheySay) {
    for (const auto resolver : kResolvers) {
        SCOPED_TRACE(name_of(resolver));
        jxtest::TempDir tmp;
        const stdfs::path g = tmp / "game";
        stdfs::create_directories(g);
        write_bytes(tmp / "src.bin", std::string(200000, 'z'));
        Beneath game(g, resolver);

        EXPECT_FALSE(game.write("a/b/c.txt", "x"));  // folders first
        EXPECT_EQ(errno, ENOENT);
        EXPECT_TRUE(game.create_parents("a/b/c.txt"));
        EXPECT_TRUE(game.write("a/b/c.txt", "first"));
        EXPECT_TRUE(game.write("a/b/c.txt", "second"));
        EXPECT_EQ(read_bytes(g / "a/b/c.txt"), "second");
        EXPECT_TRUE(game.copy_in("a/big.bin", tmp / "src.bin"));
        EXPECT_EQ(read_bytes(g / "a/big.bin"), std::string(200000, 'z'));
        EXPECT_TRUE(game.copy("a/b/c.txt", "a/copy.txt"));
        EXPECT_EQ(read_bytes(g / "a/copy.txt"), "second");
        EXPECT_EQ(game.kind("a"), Beneath::Kind::Folder);
        EXPECT_EQ(game.kind("a/copy.txt"), Beneath::Kind::File);
        EXPECT_EQ(game.kind("a/none"), Beneath::Kind::Missing);
        EXPECT_EQ(game.kind("none/none"), Beneath::Kind::Missing);
        EXPECT_EQ(game.kind("a/copy.txt/x"), std::nullopt);  // a file on the way
        EXPECT_EQ(game.stat("a/big.bin")->st_size, 200000);

        // A folder where a file goes is neither replaced nor removed as one.
        EXPECT_FALSE(game.write("a/b", "x"));
        EXPECT_EQ(errno, EISDIR);
        EXPECT_FALSE(game.remove_file("a/b"));
        EXPECT_FALSE(game.remove_folder("a/b"));  // not empty
        EXPECT_TRUE(stdfs::is_directory(g / "a/b"));

        EXPECT_FALSE(game.rename("a/copy.txt", "a/b/c.txt", Beneath::Replace::No));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_TRUE(game.rename("a/copy.txt", "a/b/c.txt", Beneath::Replace::Yes));
        EXPECT_FALSE(stdfs::exists(g / "a/copy.txt"));
        EXPECT_TRUE(game.rename("a/b", "a/b_bak", Beneath::Replace::No));  // folders too
        EXPECT_EQ(read_bytes(g / "a/b_bak/c.txt"), "second");
        EXPECT_TRUE(game.link("a/b_bak/c.txt", "a/hard.txt"));
        EXPECT_EQ(stdfs::hard_link_count(g / "a/hard.txt"), 2u);

        auto names = game.list("a");
        ASSERT_TRUE(names);
        std::map<std::string, Beneath::Kind> seen;
        for (const auto& e : *names) seen[e.name] = e.kind;
        EXPECT_EQ(seen, (std::map<std::string, Beneath::Kind>{{"b_bak", Beneath::Kind::Folder},
                                                              {"big.bin", Beneath::Kind::File},
                                                              {"hard.txt", Beneath::Kind::File}}));
        EXPECT_TRUE(game.list("")->size() == 1);

        // A tree goes with a link inside it; what the link points to stays.
        write_bytes(tmp / "kept/k.txt", "kept");
        stdfs::create_directory_symlink(tmp / "kept", g / "a/b_bak/inner");
        EXPECT_TRUE(game.remove_tree("a"));
        EXPECT_FALSE(stdfs::exists(g / "a"));
        EXPECT_EQ(read_bytes(tmp / "kept/k.txt"), "kept");
        EXPECT_TRUE(game.remove_tree("a"));  // nothing left is no failure
        EXPECT_TRUE(stdfs::is_empty(g));
        // No temporary file stays behind.
        EXPECT_TRUE(snapshot(g).empty());
    }
}

TEST(Beneath, AFailedWriteLeavesTheOldFileWhole) {
    jxtest::TempDir tmp;
    const stdfs::path g = tmp / "game";
    write_bytes(g / "f.txt", "old");
    Beneath game(g);
    // A source that cannot be read (a folder) writes nothing.
    EXPECT_FALSE(game.copy_in("f.txt", tmp.path()));
    EXPECT_FALSE(game.write_from("f.txt", -1));
    EXPECT_EQ(read_bytes(g / "f.txt"), "old");
    EXPECT_EQ(snapshot(g), (std::map<std::string, std::string>{{"f.txt", "file old"}}));
}

// Writes into a folder opened once: the file is replaced whole by a rename
// from a temporary name beside it; a link or a folder at the name, a name
// that is not one component, or a folder that was not opened are refused, and
// a filler that fails leaves the old file and no temporary one.
TEST(Beneath, WritesIntoAnOpenedFolder) {
    jxtest::TempDir tmp;
    const stdfs::path g = tmp / "game";
    write_bytes(g / "d/old.txt", "old");
    write_bytes(tmp / "outside.txt", "outside");
    stdfs::create_symlink(tmp / "outside.txt", g / "d/link.txt");
    stdfs::create_directories(g / "d/folder.txt");
    Beneath game(g);
    const jx::fs::Fd d = game.open_folder("d");
    ASSERT_TRUE(d.valid());
    auto bytes = [](std::string text) { return [text](int fd) { return jx::fs::write_all(fd, text); }; };
    EXPECT_TRUE(Beneath::write_in(d, "new.txt", bytes("new")));
    EXPECT_TRUE(Beneath::write_in(d, "old.txt", bytes("replaced")));
    EXPECT_FALSE(Beneath::write_in(d, "old.txt", [](int fd) {
        jx::fs::write_all(fd, "half");
        errno = ENOSPC;
        return false;
    }));
    errno = 0;
    EXPECT_FALSE(Beneath::write_in(d, "link.txt", bytes("x")));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(Beneath::write_in(d, "folder.txt", bytes("x")));
    for (const char* bad : {"", ".", "..", "a/b"}) {
        errno = 0;
        EXPECT_FALSE(Beneath::write_in(d, bad, bytes("x"))) << bad;
        EXPECT_EQ(errno, EINVAL) << bad;
    }
    EXPECT_FALSE(Beneath::write_in(jx::fs::Fd(), "x.txt", bytes("x")));
    EXPECT_EQ(read_bytes(tmp / "outside.txt"), "outside");
    EXPECT_EQ(snapshot(g), (std::map<std::string, std::string>{{"d", "folder"},
                                                               {"d/folder.txt", "folder"},
                                                               {"d/link.txt", "link -> " + (tmp / "outside.txt").string()},
                                                               {"d/new.txt", "file new"},
                                                               {"d/old.txt", "file replaced"}}));
}

// ---- Both ways of resolving agree ------------------------------------------------------

TEST(Beneath, OpenatTwoAndTheWalkGiveTheSameResults) {
    // One script of operations on the same world, run with each resolver; its
    // transcript (answers, errors, the game folder afterwards) must match.
    auto run = [](Beneath::Resolver resolver, bool& used_openat2) {
        LinkWorld w;
        write_bytes(w.game / "res_mods/1.0/Flash/Main.xml", "main");
        Beneath game(w.game, resolver);
        used_openat2 = game.uses_openat2();
        std::ostringstream t;
        auto note = [&](const char* what, bool ok) { t << what << ": " << ok << " " << (ok ? "" : errno_name(errno)) << "\n"; };
        const char* entries[] = {"RES_MODS/1.0/flash/MAIN.xml", "RES_MODS\\1.0\\GUI\\a.xml", "res_mods/1.0/new/n.txt",
                                 "linkdir/victim.txt",         "file.lnk",                  "real.txt/x",
                                 "res_mods/1.0/linkdir2/x",    "danglingdir/y",             "res_mods"};
        for (const char* e : entries) {
            t << "[" << e << "]\n";
            const auto k = game.kind(e);
            t << "kind " << (k ? static_cast<int>(*k) : -1) << "\n";
            t << "locate " << game.locate(e).value_or("<none>") << "\n";
            note("read", game.read(e).has_value());
            note("create_parents", game.create_parents(e));
            note("write", game.write(e, "w", Beneath::Flush::No));
            note("rename", game.rename(e, std::string(e) + "_bak", Beneath::Replace::No));
            note("rename back", game.rename(std::string(e) + "_bak", e, Beneath::Replace::No));
            note("remove_file", game.remove_file(e));
            note("create_folders", game.create_folders(e));
            note("remove_folder", game.remove_folder(e));
        }
        note("remove_tree", game.remove_tree("res_mods/1.0"));
        for (const auto& [path, what] : snapshot(w.game)) t << path << " = " << what << "\n";
        for (const auto& [path, what] : snapshot(w.outside)) t << "outside " << path << " = " << what << "\n";
        // The temporary folder's name differs between the runs.
        std::string out = t.str();
        for (size_t at; (at = out.find(w.tmp.path().string())) != std::string::npos;)
            out.replace(at, w.tmp.path().string().size(), "<tmp>");
        return out;
    };
    bool auto_openat2 = false, walk_openat2 = true;
    const std::string with_auto = run(Beneath::Resolver::Auto, auto_openat2);
    const std::string with_walk = run(Beneath::Resolver::Walk, walk_openat2);
    EXPECT_FALSE(walk_openat2);
    if (!auto_openat2) std::cout << "this kernel has no openat2: both runs walked" << std::endl;
    EXPECT_EQ(with_auto, with_walk);
    // The script did reach both sides of every case.
    EXPECT_NE(with_auto.find("write: 1"), std::string::npos);
    EXPECT_NE(with_auto.find("ELOOP"), std::string::npos);
}

// ---- A folder swapped for a link while work runs ------------------------------------------

namespace {

// While `work` runs its rounds, a second thread keeps swapping the game's
// folder res_mods/1.0/gui for a link to `outside` and back, as a second
// user who may write the game folder could.
struct SwapRace {
    jxtest::TempDir tmp;
    stdfs::path game = tmp / "game";
    stdfs::path outside = tmp / "outside";
    stdfs::path gui = game / "res_mods/1.0/gui";
    stdfs::path package = tmp / "package";

    SwapRace() {
        // The outside folder holds the very names the work uses, so a write
        // or delete led out would show.
        for (const char* name : {"a.xml", "a.xml_bak", "b.xml", "sub/c.xml", "sub/deep/d.xml"})
            write_bytes(outside / name, std::string("outside ") + name);
        write_bytes(gui / "a.xml", "game a");
        write_bytes(gui / "b.xml", "game b");
        write_bytes(gui / "sub/c.xml", "game c");
        write_bytes(package / "a.xml", "package a");
        write_bytes(package / "sub/c.xml", "package c");
    }

    // Runs `round` `rounds` times while the swapper runs; gives the number of
    // swaps made.
    long run(int rounds, const std::function<void(int)>& round) {
        std::atomic<bool> stop{false};
        std::atomic<long> swaps{0};
        // The link waits beside the folder; each swap exchanges the two
        // names in one step, so the folder's name is never missing.
        const stdfs::path link = game / "res_mods/1.0/gui.link";
        stdfs::create_directory_symlink(outside, link);
        std::thread swapper([&] {
            while (!stop.load()) {
                if (::renameat2(AT_FDCWD, gui.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
                std::this_thread::yield();
            }
        });
        for (int i = 0; i < rounds; ++i) round(i);
        stop = true;
        swapper.join();
        return swaps.load();
    }
};

}  // namespace

TEST(Beneath, AFolderSwappedForALinkWhileFilesAreCopiedRenamedAndDeletedLeadsNothingOut) {
    for (const auto resolver : kResolvers) {
        SCOPED_TRACE(name_of(resolver));
        SwapRace race;
        const auto outside_before = snapshot(race.outside);
        Beneath game(race.game, resolver);
        ASSERT_TRUE(game.valid());
        long done = 0, refused = 0;
        const long swaps = race.run(2000, [&](int i) {
            const std::string gui = i % 2 ? "res_mods/1.0/gui" : "RES_MODS\\1.0\\GUI";
            // The installer's copy, block and unblock, an uninstall's deletes,
            // the clean-up of a folder.
            const bool steps[] = {
                game.create_parents(gui + "/sub/c.xml"),
                game.copy_in(gui + "/a.xml", race.package / "a.xml"),
                game.copy_in(gui + "/sub/c.xml", race.package / "sub/c.xml"),
                game.write(gui + "/b.xml", "written", Beneath::Flush::No),
                game.rename(gui + "/a.xml", gui + "/a.xml_bak", Beneath::Replace::No),
                game.rename(gui + "/a.xml_bak", gui + "/a.xml", Beneath::Replace::No),
                game.remove_file(gui + "/b.xml"),
                game.create_folders(gui + "/sub/deep"),
                game.remove_tree(gui + "/sub/deep"),
                game.remove_file(gui + "/sub/c.xml"),
            };
            for (bool ok : steps) (ok ? done : refused)++;
        });
        std::cout << name_of(resolver) << ": " << swaps << " swaps, " << done << " steps done, " << refused
                  << " refused" << std::endl;
        EXPECT_GT(swaps, 0);
        EXPECT_GT(done, 0);
        // Nothing was written, renamed or deleted outside the game folder.
        EXPECT_EQ(snapshot(race.outside), outside_before);
    }
}
