// Builds control trees from XML skins. Tags are matched without case; the
// window's callback is asked first, then the built-in classes, then the
// process-wide registry (so page containers that build their own files
// still get the custom controls).
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "ui/ui_control.h"

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi

namespace ui {

using ControlFactory = std::function<CControlUI*()>;
void RegisterControlFactory(const std::wstring& tag, ControlFactory factory);
CControlUI* CreateRegisteredControl(const std::wstring& tag);

class CDialogBuilder {
public:
    CDialogBuilder();
    ~CDialogBuilder();

    // xml: a skin file name (relative to the skin folder, or absolute) or the
    // markup itself when it starts with '<'. Returns the root control, or
    // nullptr when the file is missing or malformed. The markup is kept so
    // that Create() without a file builds it again.
    CControlUI* Create(const std::wstring& xml, const wchar_t* type = nullptr,
                       IDialogBuilderCallback* pCallback = nullptr, CPaintManagerUI* pManager = nullptr,
                       CControlUI* pParent = nullptr);
    CControlUI* Create(IDialogBuilderCallback* pCallback = nullptr, CPaintManagerUI* pManager = nullptr,
                       CControlUI* pParent = nullptr);
    const std::wstring& GetLastErrorMessage() const { return m_error; }

private:
    CControlUI* Parse(const pugi::xml_node& parent, CControlUI* pParent, CPaintManagerUI* pManager);
    void ApplyWindowAttributes(const pugi::xml_node& window, CPaintManagerUI* pManager);

    std::unique_ptr<pugi::xml_document> m_doc;
    IDialogBuilderCallback* m_pCallback = nullptr;
    std::wstring m_error;
};

}  // namespace ui
