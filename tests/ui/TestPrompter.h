// Answers the window's alerts from a script and keeps every alert shown;
// with no answer left it picks the first button. Also a URL opener that
// keeps the addresses instead of starting a browser.
#pragma once

#include <QUrl>
#include <deque>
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

    std::deque<int> answers;
    std::vector<Alert> shown;
};

class RecordingOpener final : public UrlOpener {
public:
    bool Open(const QUrl& url) override {
        if (!IsWebAddress(url))
            return false;
        opened.push_back(url);
        return true;
    }

    std::vector<QUrl> opened;
};

}  // namespace vyra::test
