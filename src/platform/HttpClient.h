// The HTTP client of the uploaders and camera services: requests (plain
// body or multipart form) run on one worker thread over libcurl's multi
// interface, and each completion is posted to a main queue. TLS peer and
// host verification stay on; only http and https are spoken, and redirects
// are followed only to https. Response headers and bodies are capped, and
// neither bodies nor libcurl's verbose output are ever logged.
// Start and Cancel are safe from any thread; completions run on the queue's
// thread. Destruction stops the worker; completions not yet run are dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/MainQueue.h"

namespace vyra {

class HttpClient {
public:
    using RequestId = uint64_t;
    using Header = std::pair<std::string, std::string>;

    struct Options {
        // A PEM bundle to trust instead of the system's (tests); empty: system.
        std::string caFile;
        long connectTimeoutSeconds = 20;
        // A transfer slower than one byte per second for this long fails.
        long lowSpeedSeconds = 60;
        size_t maxBodyBytes = size_t{4} * 1024 * 1024;
        size_t maxHeaderBytes = size_t{64} * 1024;
    };

    // A file opened once and read from its descriptor, so the upload sends
    // what was opened even when the path is removed or replaced meanwhile.
    class UploadFile {
    public:
        static std::shared_ptr<UploadFile> Open(const std::string& path);
        ~UploadFile();
        UploadFile(const UploadFile&) = delete;
        UploadFile& operator=(const UploadFile&) = delete;

        int Descriptor() const { return m_fd; }
        uint64_t Size() const { return m_size; }
        const std::string& FileName() const { return m_fileName; }

    private:
        UploadFile(int fd, uint64_t size, std::string fileName);
        int m_fd;
        uint64_t m_size;
        std::string m_fileName;
    };

    // One part of a multipart form: a field (data only) or a file part
    // (fileName set, bytes from data or from file).
    struct FormPart {
        std::string name;
        std::string data;
        std::string fileName;
        std::string contentType;
        std::shared_ptr<UploadFile> file;

        static FormPart Field(std::string name, std::string value);
        static FormPart Bytes(std::string name, std::string fileName, std::string contentType,
                              std::string data);
        // File name and content type derived from the file's name.
        static FormPart File(std::string name, std::shared_ptr<UploadFile> file);
    };

    struct Request {
        std::string method = "GET";
        std::string url;
        std::vector<Header> headers;
        std::string body;  // sent when form is empty and method is not GET
        std::vector<FormPart> form;
        // When user is set, the server's Basic or Digest challenge is
        // answered once per request; a second challenge ends it as a 401
        // failure. Passed to libcurl as separate options, so a ":" in the
        // user name is safe; never logged.
        std::string user;
        std::string password;
    };

    struct Response {
        long status = 0;  // 0 when no response arrived
        // Set when the request failed: a transport error, or a status
        // outside 200..299.
        bool failed = false;
        std::string errorDescription;
        // Header lines of the final response (names as sent).
        std::vector<Header> headers;
        std::string body;

        // Values of every header with this name (case-insensitive).
        std::vector<std::string> HeaderValues(const std::string& name) const;
    };

    using Completion = std::function<void(Response)>;

    HttpClient(MainQueue& queue, Options options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Starts the request; the completion runs once on the queue's thread,
    // unless cancelled first.
    RequestId Start(Request request, Completion completion);
    // The completion of this request never runs; unknown ids are ignored.
    void Cancel(RequestId id);

    // "a=1&b=2" with both sides percent-encoded.
    static std::string FormEncode(const std::vector<Header>& fields);
    // The base address joined with a relative path ("login.php").
    static std::string Resolve(const std::string& base, const std::string& path);

private:
    struct Transfer;
    struct Shared;

    void Run();
    void Begin(std::unique_ptr<Transfer> transfer);
    void Finish(void* easy, int code);

    MainQueue& m_queue;
    const Options m_options;
    void* m_multi = nullptr;
    std::shared_ptr<Shared> m_shared;
    std::vector<std::unique_ptr<Transfer>> m_active;  // worker thread only
    std::thread m_worker;
};

}  // namespace vyra
