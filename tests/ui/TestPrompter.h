// Answers the window's alerts from a script and keeps every alert shown;
// with no answer left it picks the first button. Also a URL opener that
// keeps the addresses instead of starting a browser.
#pragma once

#include <QUrl>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "ui/AlertPrompter.h"
#include "ui/UrlOpener.h"

namespace vyra::test {

class TestPrompter final : public AlertPrompter {
public:
    int RunModal(const Alert& alert) override {
        shown.push_back(alert);
        if (answers.empty())
            return 0;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::optional<QString> ChooseFolder(const QString& title, const QString& start) override {
        folderRequests.push_back({title, start});
        if (folders.empty())
            return std::nullopt;
        const QString folder = folders.front();
        folders.pop_front();
        if (folder.isEmpty())
            return std::nullopt;
        return folder;
    }

    std::deque<int> answers;
    std::vector<Alert> shown;
    // Folder choices in order; an empty one, or none left, is a cancel.
    std::deque<QString> folders;
    std::vector<std::pair<QString, QString>> folderRequests;
};

class RecordingOpener final : public UrlOpener {
public:
    bool Open(const QUrl& url) override {
        if (!IsWebAddress(url))
            return false;
        opened.push_back(url);
        return true;
    }

    bool OpenFolder(const QString& path) override {
        openedFolders.push_back(path);
        return true;
    }

    std::vector<QUrl> opened;
    std::vector<QString> openedFolders;
};

}  // namespace vyra::test
