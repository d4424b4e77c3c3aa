#pragma once

#include <QJsonObject>
#include <QString>

namespace nuvra::fakes {

class FakeSupabase;

// The quick template of the demo Word letter (assets/word/demo_letters.json): its document map
// recognises that letter and fills its four sections.
QJsonObject demoWordDocMap();
// Adds that template to the user's quick templates.
void seedDemoWordTemplate(FakeSupabase& hosted, const QString& userId);

}  // namespace nuvra::fakes
