#pragma once

#include "platform/url_opener.h"

#include <QList>
#include <QUrl>

namespace nuvra::test {

// Keeps every address handed to the system instead of opening it, and answers as told.
class RecordingOpener : public UrlOpener {
public:
    bool open(const QUrl& url) override
    {
        opened << url;
        return answer;
    }
    QList<QUrl> opened;
    bool answer = true;
};

}  // namespace nuvra::test
