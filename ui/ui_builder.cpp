/*
 * Turns XML skins into control trees. The first Create loads markup or a file into m_doc; the
 * second applies window-level attributes from a <window> root and calls Parse, which walks
 * elements depth-first, creating each control through the callback, the built-in table and then
 * the registry, setting its attributes, building its children and attaching it to its parent. The
 * registry is a process-wide map filled by RegisterControlFactory, and tags are lowercased before
 * every lookup. Failures are written to m_error, each replacing the one before.
 */
#include "ui/ui_builder.h"

#include <cwctype>
#include <map>
#include <pugixml.hpp>

#include "ui/ui_container.h"
#include "ui/ui_controls.h"
#include "ui/ui_list.h"
#include "ui/ui_manager.h"
#include "ui/ui_tree.h"

namespace ui {

namespace {

std::wstring Lower(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(towlower(c));
    return s;
}

std::map<std::wstring, ControlFactory>& Registry() {
    // A function-local static, so the map is built on first use, including when a static
    // initializer registers a factory.
    static std::map<std::wstring, ControlFactory> registry;
    return registry;
}

CControlUI* CreateBuiltIn(const std::wstring& tag) {
    // Keys are lowercase because every lookup lowers the tag; "text" and "listlabelelement" both
    // create a label.
    static const std::map<std::wstring, ControlFactory> builtins = {
        {L"control", [] { return new CControlUI; }},
        {L"container", [] { return new CContainerUI; }},
        {L"verticallayout", [] { return new CVerticalLayoutUI; }},
        {L"horizontallayout", [] { return new CHorizontalLayoutUI; }},
        {L"tilelayout", [] { return new CTileLayoutUI; }},
        {L"label", [] { return new CLabelUI; }},
        {L"text", [] { return new CLabelUI; }},
        {L"button", [] { return new CButtonUI; }},
        {L"option", [] { return new COptionUI; }},
        {L"checkbox", [] { return new CCheckBoxUI; }},
        {L"edit", [] { return new CEditUI; }},
        {L"progress", [] { return new CProgressUI; }},
        {L"scrollbar", [] { return new CScrollBarUI; }},
        {L"list", [] { return new CListUI; }},
        {L"listheader", [] { return new CListHeaderUI; }},
        {L"listheaderitem", [] { return new CListHeaderItemUI; }},
        {L"listcontainerelement", [] { return new CListContainerElementUI; }},
        {L"combo", [] { return new CComboUI; }},
        {L"listlabelelement", [] { return new CLabelUI; }},
        {L"treeviewex", [] { return new CTreeViewUIEx; }},
        {L"treenodeex", [] { return new CTreeNodeUIEx; }},
    };
    auto it = builtins.find(Lower(tag));
    return it == builtins.end() ? nullptr : it->second();
}

}  // namespace

void RegisterControlFactory(const std::wstring& tag, ControlFactory factory) {
    Registry()[Lower(tag)] = std::move(factory);
}

CControlUI* CreateRegisteredControl(const std::wstring& tag) {
    auto& reg = Registry();
    auto it = reg.find(Lower(tag));
    return it == reg.end() ? nullptr : it->second();
}

CDialogBuilder::CDialogBuilder() = default;
CDialogBuilder::~CDialogBuilder() = default;

CControlUI* CDialogBuilder::Create(const std::wstring& xml, const wchar_t*, IDialogBuilderCallback* pCallback,
                                   CPaintManagerUI* pManager, CControlUI* pParent) {
    m_doc = std::make_unique<pugi::xml_document>();
    pugi::xml_parse_result result;
    // Markup is recognised only by a leading '<'; leading whitespace makes the value a path.
    if (!xml.empty() && xml[0] == L'<') {
        result = m_doc->load_string(xml.c_str());
    } else {
        std::wstring path = CPaintManagerUI::ResolvePath(xml);
        result = m_doc->load_file(path.c_str());
    }
    if (!result) {
        std::string why = result.description();
        // pugixml's description is narrow text, widened character by character.
        m_error = xml + L": " + std::wstring(why.begin(), why.end());
        // The document is dropped, so the parameterless Create returns nullptr until a later load
        // succeeds.
        m_doc.reset();
        return nullptr;
    }
    return Create(pCallback, pManager, pParent);
}

CControlUI* CDialogBuilder::Create(IDialogBuilderCallback* pCallback, CPaintManagerUI* pManager, CControlUI* pParent) {
    if (!m_doc) return nullptr;
    m_pCallback = pCallback;
    pugi::xml_node root = m_doc->document_element();
    // For a <window> root, its children become the controls; otherwise the document itself is
    // walked and its first element becomes the root control.
    if (Lower(root.name()) == L"window") {
        ApplyWindowAttributes(root, pManager);
        return Parse(root, pParent, pManager);
    }
    return Parse(*m_doc, pParent, pManager);
}

void CDialogBuilder::ApplyWindowAttributes(const pugi::xml_node& window, CPaintManagerUI* pManager) {
    if (!pManager) return;
    for (pugi::xml_attribute a : window.attributes()) {
        std::wstring n = a.name(), v = a.value();
        if (n == L"size") { SIZE s = ParseSize(v); pManager->SetInitSize(s.cx, s.cy); }
        else if (n == L"caption") pManager->SetCaptionRect(ParseRect(v));
        else if (n == L"mininfo") { SIZE s = ParseSize(v); pManager->SetMinInfo(s.cx, s.cy); }
    }
    for (pugi::xml_node f : window.children()) {
        if (Lower(f.name()) != L"font") continue;
        // Missing attributes fall back to id -1, size 12, all flags false and a fixed face name.
        pManager->AddFont(f.attribute(L"id").as_int(-1), f.attribute(L"name").as_string(L"微软雅黑"),
                          f.attribute(L"size").as_int(12), f.attribute(L"bold").as_bool(),
                          f.attribute(L"underline").as_bool(), f.attribute(L"italic").as_bool(),
                          f.attribute(L"default").as_bool());
    }
}

CControlUI* CDialogBuilder::Parse(const pugi::xml_node& parent, CControlUI* pParent, CPaintManagerUI* pManager) {
    CControlUI* first = nullptr;
    for (pugi::xml_node node : parent.children()) {
        if (node.type() != pugi::node_element) continue;
        std::wstring tag = node.name();
        std::wstring lower = Lower(tag);
        // These tags are not controls; fonts are read only by ApplyWindowAttributes and the other
        // two are skipped.
        if (lower == L"font" || lower == L"default" || lower == L"image") continue;
        CControlUI* c = m_pCallback ? m_pCallback->CreateControl(tag.c_str()) : nullptr;
        if (!c) c = CreateBuiltIn(tag);
        if (!c) c = CreateRegisteredControl(tag);
        // An unknown tag is skipped together with its whole subtree.
        if (!c) {
            m_error = L"unknown tag " + tag;
            continue;
        }
        // Attributes are set before children are built, and children are added to c before c joins
        // its own parent.
        for (pugi::xml_attribute a : node.attributes()) c->SetAttribute(a.name(), a.value());
        if (node.first_child()) Parse(node, c, pManager);
        // Without a parent only the first created control is kept; each later top-level control is
        // deleted with its subtree.
        if (!pParent && first) {  // one root per skin; extra top-level controls are dropped
            delete c;
            continue;
        }
        if (pParent) {
            auto* container = static_cast<CContainerUI*>(pParent->GetInterface(L"IContainer"));
            // If the parent is not a container or refuses the child, the child is deleted.
            if (!container || !container->Add(c)) {
                delete c;
                continue;
            }
        }
        if (!first) first = c;
    }
    // With a parent this is the first child added, or nullptr when none was.
    return first;
}

}  // namespace ui
