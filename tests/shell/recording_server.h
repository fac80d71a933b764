/*
 * Runs an httplib server on a free loopback port, listening on its own thread for as long as the
 * object lives. Every request goes through the pre-routing handler, which logs "METHOD target" and
 * answers from the route table with 200 and the stored body, or with 404. route() and requests()
 * lock the same mutex as the handler thread, so routes can be added and the log read while
 * requests arrive.
 */
#pragma once
// A loopback HTTP server for tests that records the requests it gets and
// answers from a table of paths (everything else: 404).
#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace jxtest {

class RecordingServer {
public:
    RecordingServer() {
        // The logged target keeps the query string while the lookup uses only the path, so a
        // request to /a?x=1 is answered by the route for /a and logged with "?x=1".
        server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            const std::string target = req.target.empty() ? req.path : req.target;
            std::lock_guard lock(mutex_);
            requests_.push_back(req.method + " " + target);
            auto it = routes_.find(req.path);
            if (it == routes_.end()) {
                res.status = 404;
            } else {
                res.status = 200;
                res.set_content(it->second, "text/xml");
            }
            // Handled stops httplib here, so every request is answered by this handler alone.
            return httplib::Server::HandlerResponse::Handled;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() only reaches a server that already listens.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~RecordingServer() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    void route(const std::string& path, const std::string& body) {
        std::lock_guard lock(mutex_);
        routes_[path] = body;
    }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // Mutable so that the const requests() can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, std::string> routes_;
    std::vector<std::string> requests_;
};

}  // namespace jxtest
