/*
 * Tests the package registry: a Registry loads list.xml bytes, answers 1-based queries, edits
 * records and serializes back in the installer's exact form, while RecordTable is a compact
 * 0-based copy of a loaded Registry's records, checked against record_nodes and record_of. Further
 * tests cover opening and saving under a game folder, refusing unreadable files and symbolic
 * links, the path notation of xml::select, and the helpers that place a record's files and
 * classify folders.
 */
#include <gtest/gtest.h>

#include "common/package/registry.h"
#include "common/package/registry_edit.h"
#include "common/package/registry_lock.h"
#include "common/package/xml_path.h"
#include "common/text/codepage.h"
#include "tests/support/temp_dir.h"

using namespace jx;
using jx::registry::Record;
using jx::registry::Registry;

namespace {

// A registry as the installer writes it: GBK text under the UTF-8 declaration,
// the five entities, an empty Summary and an empty FileList.
std::string sample_bytes() {
    // GBK bytes under a UTF-8 declaration: the round trip holds only if text is kept as read,
    // never re-encoded.
    const std::string gbk_name = utf8_to_gbk("界面插件");
    // CRLF line ends, tab indents and self-closing empty elements are all part of what serialize
    // must reproduce.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<jxwList>\r\n\t<Package>\r\n\t\t<ID>a1</ID>\r\n"
           "\t\t<Type>0</Type>\r\n\t\t<Name>" + gbk_name + " &quot;&amp;&apos;&lt;&gt;</Name>\r\n"
           "\t\t<Version>1.24.0.0</Version>\r\n\t\t<Author>2026-12-01</Author>\r\n"
           "\t\t<Url>http://x/down/1.html</Url>\r\n\t\t<Summary/>\r\n\t\t<Image>/g/res_jxw/images/a1.jpg</Image>\r\n"
           "\t\t<FileList>\r\n\t\t\t<File>res_mods\\1.24.0.0\\" + gbk_name + ".xml</File>\r\n"
           "\t\t\t<File>mods\\1.24.0.0\\b.wotmod</File>\r\n\t\t</FileList>\r\n\t</Package>\r\n"
           "\t<Package>\r\n\t\t<ID>b2</ID>\r\n\t\t<Type>1</Type>\r\n\t\t<Name>B</Name>\r\n\t\t<Version>1</Version>\r\n"
           "\t\t<Author/>\r\n\t\t<Url/>\r\n\t\t<Summary> </Summary>\r\n\t\t<Image>i</Image>\r\n\t\t<FileList/>\r\n"
           "\t</Package>\r\n</jxwList>";
}

}  // namespace

TEST(Registry, ReadsAndWritesBackByteForByte) {
    Registry reg;
    ASSERT_TRUE(reg.load(sample_bytes()));
    EXPECT_EQ(reg.serialize(), sample_bytes());
    EXPECT_EQ(reg.count(), 2);
    // The five entities come back decoded while the GBK bytes are returned unchanged.
    EXPECT_EQ(reg.field(1, "Name"), utf8_to_gbk("界面插件") + " \"&'<>");
    EXPECT_EQ(reg.entry_count(1), 2);
    // File entries are numbered from 1 as records are.
    EXPECT_EQ(reg.file_entry(1, 1), "res_mods\\1.24.0.0\\" + utf8_to_gbk("界面插件") + ".xml");
    EXPECT_EQ(reg.entry_count(2), 0);
    // A Summary of one space stays a space, not trimmed to empty.
    EXPECT_EQ(reg.field(2, "Summary"), " ");
    // An index past the last record gives an empty string.
    EXPECT_EQ(reg.field(3, "ID"), "");
}

TEST(RecordTable, HoldsWhatEachRecordElementGives) {
    // Beside the installer's form: text split by CDATA and a comment, a
    // field named twice (the first counts), fields missing, text and a
    // comment between the records and among the File elements.
    const std::string odd =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><jxwList>stray<!--c--><Package><ID>c<![CDATA[<3>]]>d<!--x-->e</ID>"
        "<Name>first</Name><Name>second</Name><FileList>t<File>f1</File><!--y--><File/><File>a&amp;b</File>"
        "</FileList></Package>tail<Package/></jxwList>";
    for (const std::string& bytes : {sample_bytes(), odd}) {
        Registry reg;
        ASSERT_TRUE(reg.load(bytes));
        const registry::RecordTable table(reg);
        const auto nodes = registry::record_nodes(reg);
        ASSERT_EQ(table.size(), nodes.size());
        for (size_t k = 0; k < nodes.size(); ++k) {
            // record_of reads the parsed node directly and is the reference the compact table must
            // match field by field.
            const Record want = registry::record_of(nodes[k]);
            const Record got = table.record(k);
            EXPECT_EQ(got.id, want.id);
            EXPECT_EQ(got.type, want.type);
            EXPECT_EQ(got.name, want.name);
            EXPECT_EQ(got.version, want.version);
            EXPECT_EQ(got.author, want.author);
            EXPECT_EQ(got.url, want.url);
            EXPECT_EQ(got.summary, want.summary);
            EXPECT_EQ(got.image, want.image);
            EXPECT_EQ(got.files, want.files);
            EXPECT_EQ(table.id(k), want.id);
            EXPECT_EQ(table.entry_count(k), want.files.size());
        }
    }
    Registry reg;
    ASSERT_TRUE(reg.load(odd));
    const registry::RecordTable table(reg);
    ASSERT_EQ(table.size(), 2u);
    // Text is joined across the CDATA section and around the comment: 'c', '<3>', 'd', 'e'.
    EXPECT_EQ(table.id(0), "c<3>de");
    EXPECT_EQ(table.field(0, registry::RecordTable::Field::Name), "first");
    EXPECT_EQ(table.field(0, registry::RecordTable::Field::Url), "");
    // The empty <File/> still counts as an entry, so the third File is index 2, its entity
    // decoded.
    EXPECT_EQ(table.entry(0, 2), "a&b");
    // The empty <Package/> is still a record, with no entries.
    EXPECT_EQ(table.entry_count(1), 0u);
    // Past the end: nothing, never a read beyond the table.
    EXPECT_EQ(table.id(2), "");
    EXPECT_EQ(table.entry(0, 3), "");
    EXPECT_EQ(table.entry_count(5), 0u);
    EXPECT_TRUE(table.record(9).id.empty());
    // Many records: the table holds less than the file's bytes.
    Registry many;
    ASSERT_TRUE(many.load("<?xml version=\"1.0\" encoding=\"UTF-8\"?><jxwList/>"));
    for (int i = 0; i < 2000; ++i)
        many.append({"id" + std::to_string(i), "0", "N", "1.24", "2026-12-01", "http://x/down/1.html", "S", "/g/i.jpg",
                     {"res_mods\\a.xml", "mods\\b.wotmod"}});
    const registry::RecordTable big(many);
    ASSERT_EQ(big.size(), 2000u);
    EXPECT_EQ(big.id(1999), "id1999");
    EXPECT_EQ(big.entry(1999, 1), "mods\\b.wotmod");
    // Each record's markup and indentation outweigh its values, so the table must need under half
    // the serialized size.
    EXPECT_LT(big.memory_bytes(), many.serialize().size() / 2);
    // A document that is no registry gives an empty table.
    Registry bad;
    EXPECT_FALSE(bad.load("<other><Package><ID>x</ID></Package></other>"));
    // A wrong root makes load fail, and a table built from it holds no records.
    EXPECT_TRUE(registry::RecordTable(bad).empty());
}

TEST(Registry, EmptyRegistryIsTheRootAlone) {
    jxtest::TempDir dir;
    Registry reg;
    // With the second argument true, open creates an empty registry where none exists.
    EXPECT_EQ(reg.open(dir.path(), true), Registry::OpenResult::Created);
    ASSERT_TRUE(reg.save(dir.path()));
    // The file goes to res_jxw/list.xml as the declaration, CRLF and a self-closing root.
    EXPECT_EQ(jxtest::read_bytes(dir / "res_jxw/list.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<jxwList/>");
}

TEST(Registry, FindRemoveAppend) {
    Registry reg;
    ASSERT_TRUE(reg.load(sample_bytes()));
    EXPECT_EQ(reg.find("b2"), 2);
    EXPECT_EQ(reg.find("B2"), std::nullopt);  // IDs compare byte for byte
    ASSERT_TRUE(reg.remove(1));
    // Removing record 1 moves the later record down to index 1.
    EXPECT_EQ(reg.field(1, "ID"), "b2");
    Record r{"c3", "0", "C", "1.24", "s", "u", "", "/img", {"x\\y.txt"}};
    // append returns the new record's 1-based index; the Record fields go in the order the
    // serialized output shows.
    EXPECT_EQ(reg.append(r), 2);
    EXPECT_EQ(reg.record(2).files, std::vector<std::string>{"x\\y.txt"});
    const std::string out = reg.serialize();
    EXPECT_NE(out.find("\t<Package>\r\n\t\t<ID>c3</ID>\r\n\t\t<Type>0</Type>\r\n\t\t<Name>C</Name>\r\n"
                       "\t\t<Version>1.24</Version>\r\n\t\t<Author>s</Author>\r\n\t\t<Url>u</Url>\r\n"
                       "\t\t<Summary/>\r\n\t\t<Image>/img</Image>\r\n\t\t<FileList>\r\n\t\t\t<File>x\\y.txt</File>\r\n"
                       "\t\t</FileList>\r\n\t</Package>\r\n</jxwList>"),
              std::string::npos)
        << out;
}

TEST(Registry, UnreadableFileIsNeitherChangedNorRewritten) {
    jxtest::TempDir dir;
    jxtest::write_bytes(dir / "res_jxw/list.xml", "<jxwList><Package>");
    Registry reg;
    EXPECT_EQ(reg.open(dir.path(), true), Registry::OpenResult::Unreadable);
    EXPECT_EQ(reg.count(), 0);
    Record r;
    r.id = "x";
    // While unreadable, append adds nothing and returns 0, and save refuses, so the broken file
    // stays as found.
    EXPECT_EQ(reg.append(r), 0);
    EXPECT_FALSE(reg.save(dir.path()));
    EXPECT_EQ(jxtest::read_bytes(dir / "res_jxw/list.xml"), "<jxwList><Package>");
}

// Another user who can write a shared game folder plants a link at the
// registry folder or at the registry itself: the registry is neither read nor
// written through it, and the lock file is not made at its target.
TEST(Registry, ALinkAtTheRegistryFolderOrFileLeadsNowhere) {
    struct Case {
        const char* name;
        const char* link;    // made in the game folder, pointing outside
        bool link_is_folder;
    };
    const Case cases[] = {{"folder", "res_jxw", true}, {"file", "res_jxw/list.xml", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jxtest::TempDir dir;
        const auto game = dir / "game";
        const auto outside = dir / "outside";
        std::filesystem::create_directories(game / "res_jxw");
        jxtest::write_bytes(outside / "list.xml", sample_bytes());
        if (c.link_is_folder) {
            std::filesystem::remove(game / "res_jxw");
            std::filesystem::create_directory_symlink(outside, game / c.link);
        } else {
            std::filesystem::create_symlink(outside / "list.xml", game / c.link);
        }
        Registry reg;
        // Unreadable although the link's target is a valid registry.
        EXPECT_EQ(reg.open(game, true), Registry::OpenResult::Unreadable);
        EXPECT_EQ(reg.count(), 0);
        // Even with a good document loaded, save still refuses to write through the link.
        ASSERT_TRUE(reg.load("<jxwList/>"));
        EXPECT_FALSE(reg.save(game));
        {
            const registry::RegistryLock lock(game);
            // The lock on the game folder must not create its lock file at the link's target.
            EXPECT_FALSE(std::filesystem::exists(outside / "list.lock"));
        }
        EXPECT_EQ(jxtest::read_bytes(outside / "list.xml"), sample_bytes());
        // The outside folder still holds only list.xml.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}), 1);
    }
}

TEST(Registry, PathNotation) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<jxwList><Package><ID>a</ID><FileList><File>f1</File><File>f2</File></FileList>"
                                "</Package><Package><ID>b</ID></Package></jxwList>"));
    // '@n' picks the nth child element counted from 1, whatever its name.
    EXPECT_STREQ(xml::select(doc, "jxwList/@2/ID").text().get(), "b");
    EXPECT_STREQ(xml::select(doc, "jxwList/@1/FileList/@2").text().get(), "f2");
    EXPECT_EQ(xml::child_count(xml::select(doc, "jxwList")), 2);
    // A plain name picks the first matching child.
    EXPECT_TRUE(xml::select(doc, "jxwList/Package/ID"));
    // A path must start at the root element; '@0', an index past the end, a non-number and an
    // absent name all select nothing.
    for (const char* bad : {"Package", "jxwList/@3", "jxwList/@0", "jxwList/@x", "jxwList/Nope"})
        EXPECT_FALSE(xml::select(doc, bad)) << bad;
}

TEST(Registry, BaseFolderFollowsTheType) {
    // Type '0' places files in the game folder itself; any other type, '7' included, under
    // res_mods/<version>.
    EXPECT_EQ(registry::base_folder("/g/", "0", "1.2"), std::filesystem::path("/g/"));
    EXPECT_EQ(registry::base_folder("/g/", "1", "1.2"), std::filesystem::path("/g/res_mods/1.2"));
    EXPECT_EQ(registry::base_folder("/g/", "7", "1.2"), std::filesystem::path("/g/res_mods/1.2"));
}

TEST(Registry, VersionMustBeOnePlainFolderName) {
    struct Case {
        std::string version;
        bool plain;
    } cases[] = {
        {"1.24.0.0", true}, {"1.24.0.0 Common Test", true}, {"版本", true}, {"..x", true},
        {"", false}, {".", false}, {"..", false}, {"../x", false}, {"../../outside", false},
        {"a/b", false}, {"a\\b", false}, {"/abs", false}, {std::string("a\0b", 3), false},
        {"a\nb", false}, {"a\tb", false}, {"a\x7f", false},
    };
    // Plain means non-empty, not '.' or '..', and free of slashes, backslashes, NUL and control
    // characters; spaces, non-ASCII text and '..' inside a longer name pass.
    for (const auto& c : cases) EXPECT_EQ(registry::is_plain_version(c.version), c.plain) << c.version;
    // Such a version counts as missing where a record's files are looked for.
    EXPECT_EQ(registry::base_folder("/g/", "1", "../x"), std::filesystem::path("/g/res_mods"));
    EXPECT_EQ(registry::base_folder("/g/", "1", ".."), std::filesystem::path("/g/res_mods"));
}

TEST(Registry, WhereAnEntryLands) {
    const std::filesystem::path game = "/games/wot/";
    struct Row {
        const char* path;
        bool registry_folder;
        bool mod_folders;
    } rows[] = {
        {"/games/wot/res_jxw", true, false},
        {"/games/wot/RES_JXW/list.xml", true, false},
        {"/games/wot/res_jxw/images/a.jpg", true, false},
        {"/games/wot/res_mods/1.24.0.0/gui/a.swf", false, true},
        {"/games/wot/Mods/1.24.0.0/a.wotmod", false, true},
        {"/games/wot/res_mods", false, false},  // the folder itself
        {"/games/wot/WorldOfTanks.exe", false, false},
        {"/games/wot/res_modsx/a", false, false},
        {"/games/wot/res_mods/../res_jxw/list.xml", true, false},
        {"/games/other/res_mods/a", false, false},
        {"/games/wot", false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        // Paths are compared after resolving '..' and without regard to the case of the top
        // folder, as RES_JXW and Mods show; the res_mods folder itself, a name merely starting
        // with res_mods, another game folder and the game folder itself count as neither.
        EXPECT_EQ(registry::in_registry_folder(game, r.path), r.registry_folder);
        EXPECT_EQ(registry::in_mod_folders(game, r.path), r.mod_folders);
    }
}
