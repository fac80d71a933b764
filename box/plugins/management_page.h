#pragma once
// The management page: the installed plug-ins five to a page, each slot with
// its state button (block, update, unblock) and uninstall button; the paging
// links, the notice and the clean-up links.
//
// The date queries of a page fill run as jobs of the box's workers, each on a
// thread of its own; each slot gets its state when its answer comes, and an
// answer for a page no longer shown is dropped. A new fill drops the queries
// of the page left behind that have not started, and never waits behind those
// under way (a stalled site holds only their threads). The jobs hold nothing
// of the page but a watched pointer, so the box's shutdown waits for them in
// one place. Everything else runs on the GUI thread.
//
// The page keeps the registry of its last opening as a record table (the
// records' texts in one buffer), not as the parsed document: a registry of
// many records costs little more than its texts, and a slot's texts are made
// when the slot is filled.
//
// A registry that cannot be read leaves the page with no slots: nothing is
// blocked, unblocked or uninstalled from an older copy until a good read.
#include <QLabel>
#include <QWidget>

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "box/plugins/plugin_ops.h"
#include "box/plugins/plugin_updates.h"
#include "common/package/registry.h"
#include "widgets/workers.h"

class QGroupBox;

namespace jx::box::plugins {

class LookButton;
class StampButton;

// What the page needs from the rest of the box; tests put in their own.
struct ManagementServices {
    // Current game folder and version.
    std::function<Place()> place;
    // [worldoftanks] server, read anew.
    std::function<std::string()> region;
    // Download folder of the current region.
    std::function<std::filesystem::path()> download_folder;
    // Whether a file of the download folder is written by a running download
    // ("[ 清空已下载 ]" leaves it alone); empty: none is.
    InUse is_downloading;
    DateSource date_source;
    // Whether the game runs, and ending it.
    std::function<bool()> game_running;
    std::function<void()> end_game;
    // Sign-in state and the sign-in window.
    std::function<bool()> is_signed_in;
    std::function<void()> open_sign_in;
    DownloadPort downloads;
    // The page switch of the navigation (which then calls open()); when
    // empty, open() alone.
    std::function<void()> switch_to_page;
    // Where the date queries run; null: workers of the page's own (waited
    // for when the page goes).
    Workers* workers = nullptr;
};

// A label that reports a click (mouse release inside it).
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
};

class ManagementPage : public QWidget {
    Q_OBJECT
public:
    // Builds the page into `container` (the frame's page of the tab control).
    ManagementPage(ManagementServices services, QWidget* container);
    ~ManagementPage() override;

    // Reads the registry afresh and shows page 1 (or the notice).
    void open();
    // Opens the page through the navigation's page switch.
    void reopen();
    // Binds the download manager for the slot update.
    void set_download_port(DownloadPort port) { services_.downloads = std::move(port); }

    void previous_page();
    void next_page();
    // The state button and the uninstall button of slot n (1..5).
    void state_clicked(int n);
    void uninstall_clicked(int n);
    void clear_all_clicked();
    void clear_downloads_clicked();
    void clear_other_box_clicked();
    // The other box's clean-up link 透明标签_清空多玩 (China arrangement only).
    void show_other_box_link(bool shown) { clear_other_->setVisible(shown); }

    // What a slot's state button does, after its date answer and blocking.
    enum class RowState {
        Unset = 0,            // before any fill
        Current = 1,          // no update: the button blocks
        UpdateAvailable = 2,  // the button updates the plug-in
        Blocked = 3,          // the button unblocks (the "blocked" stamp shows)
    };
    RowState row_state(int n) const { return slots_[static_cast<size_t>(n - 1)].state; }
    // The same as its number: 1 current, 2 update available, 3 blocked; 0 before any fill.
    int slot_state(int n) const { return static_cast<int>(row_state(n)); }
    int current_page() const { return current_page_; }
    int record_count() const { return records_ ? static_cast<int>(records_->size()) : 0; }
    // Date queries of the last fill not yet answered.
    bool queries_pending() const { return pending_ > 0; }

signals:
    // Slot n got its state from its date answer.
    void slotStateSet(int n);

private:
    struct Slot {
        QGroupBox* group = nullptr;
        QLabel* id = nullptr;
        QLabel* time = nullptr;
        QLabel* url = nullptr;
        QLabel* title = nullptr;
        QLabel* author = nullptr;
        QLabel* version = nullptr;
        QLabel* summary = nullptr;
        QLabel* picture = nullptr;
        StampButton* stamp = nullptr;
        LookButton* state_button = nullptr;
        LookButton* uninstall = nullptr;
        RowState state = RowState::Unset;
        // The record's bytes behind the shown texts.
        std::string raw_id;
        std::string raw_name;
        std::string link;
    };

    void build();
    void fill(int page);
    void fill_slot(int n, size_t record);
    void apply_state(int n, const UpdateTest& test, bool blocked);
    void set_look(int n, RowState state);
    Place place() const;
    // A new generation of slots: answers and queries of the old one are dropped.
    void drop_queries();
    void hide_slots();
    // The records that carry `id`, in order (block, unblock and the block
    // test act on these).
    Records records_with_id(const std::string& id) const;

    ManagementServices services_;
    std::array<Slot, 5> slots_;
    QLabel* notice_ = nullptr;
    LinkLabel* previous_ = nullptr;
    LinkLabel* page_label_ = nullptr;
    LinkLabel* next_ = nullptr;
    LinkLabel* clear_downloads_ = nullptr;
    LinkLabel* clear_other_ = nullptr;
    LinkLabel* clear_all_ = nullptr;

    // The records as read at the last good opening; none after a failed one.
    std::optional<registry::RecordTable> records_;
    int current_page_ = 1;
    unsigned generation_ = 0;
    // The generation whose queries may still start (read by the query jobs,
    // which share it: a job may outlast the page).
    std::shared_ptr<std::atomic<unsigned>> live_generation_ = std::make_shared<std::atomic<unsigned>>(0);
    // Queries of the current generation not yet answered (GUI thread).
    int pending_ = 0;
    std::unique_ptr<Workers> own_workers_;
    Workers* workers_ = nullptr;
};

}  // namespace jx::box::plugins
