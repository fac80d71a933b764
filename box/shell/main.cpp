// JX_box: the player's box.
#include "box/shell/box_app.h"

int main(int argc, char** argv) { return jx::box::run_box(argc, argv); }
