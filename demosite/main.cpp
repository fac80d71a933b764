// The demo site: plays the maker's site on 127.0.0.1 for the demo run and the
// tests. See README.md for the command line and what it serves.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "pictures.h"
#include "site.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: demosite --port N [--root DIR] [--update-dir DIR] [--box-version V] [--fixtures DIR]\n");
}

}  // namespace

int main(int argc, char** argv) {
    demosite::Options opt;
    opt.fixtures = DEMOSITE_FIXTURES;
    bool port_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--port") {
            opt.port = std::atoi(value().c_str());
            port_given = true;
        } else if (a == "--root") {
            opt.root = value();
        } else if (a == "--update-dir") {
            opt.update_dir = value();
        } else if (a == "--box-version") {
            opt.box_version = value();
        } else if (a == "--fixtures") {
            opt.fixtures = value();
        } else {
            usage();
            return 2;
        }
    }
    if (!port_given || opt.port < 0 || opt.port > 65535) {
        usage();
        return 2;
    }

    // SIGTERM and SIGINT end the site through one waiting thread; a peer that
    // goes away mid-answer must not end the process.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    demosite::init_pictures(argc, argv);
    demosite::Site site(opt);
    int port = -1;
    try {
        port = site.bind();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "demosite: %s\n", e.what());
        return 1;
    }
    if (port <= 0) {
        std::fprintf(stderr, "demosite: cannot listen on 127.0.0.1:%d\n", opt.port);
        return 1;
    }

    std::thread waiter([&site, stop_signals] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        site.stop();
    });
    waiter.detach();

    std::printf("listening on port %d\n", port);
    std::fflush(stdout);
    site.serve();
    std::fflush(stdout);
    // Throttled transfers may still run; they end with the process.
    std::_Exit(0);
}
