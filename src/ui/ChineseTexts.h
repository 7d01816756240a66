#pragma once

class QCoreApplication;

// Qt's own texts (standard buttons of message boxes, edit menus, calendar
// pop-ups) in Chinese, whatever the machine's locale: both programs speak
// Chinese to the operator. Returns false when Qt's translations are not
// installed; the texts then stay in English.
bool UseChineseTexts(QCoreApplication& app);
