// JX_box: the player's box.
#include "box/shell/box_app.h"
#include "common/platform/paths.h"
#include "common/update/install_journal.h"

int main(int argc, char** argv) {
    // An update cut short is finished or rolled back before the box uses any of its files.
    jx::update::recover_interrupted_install(jx::platform::program_folder());
    return jx::box::run_box(argc, argv);
}
