// The runtime's context menu as ContextMenuRequested hands it over: the items (by the documented
// unlocalized names), their collection, the target and the event's arguments.
#pragma once

#include <string>
#include <vector>

#include "events.h"
#include "standin.h"

namespace standin {

class MenuItems;

class MenuItem final : public Object<Stub_ICoreWebView2ContextMenuItem> {
 public:
  MenuItem(std::wstring given_name, std::wstring given_label,
           COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND given_kind, INT32 given_command,
           MenuItems* given_children = nullptr)
      : Object("ICoreWebView2ContextMenuItem", {&IID_ICoreWebView2ContextMenuItem}),
        name(std::move(given_name)),
        label(std::move(given_label)),
        kind(given_kind),
        command(given_command),
        children(given_children) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) override {
    enter("get_Name");
    return out_string(name, value);
  }
  HRESULT STDMETHODCALLTYPE get_Label(LPWSTR* value) override {
    enter("get_Label");
    return out_string(label, value);
  }
  HRESULT STDMETHODCALLTYPE get_CommandId(INT32* value) override {
    enter("get_CommandId");
    if (value == nullptr) return E_POINTER;
    *value = command;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ShortcutKeyDescription(LPWSTR* value) override {
    enter("get_ShortcutKeyDescription");
    return out_string(L"", value);
  }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* value) override {
    enter("get_Kind");
    if (value == nullptr) return E_POINTER;
    *value = kind;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsEnabled(BOOL* value) override {
    enter("get_IsEnabled");
    return out_bool(true, value);
  }
  HRESULT STDMETHODCALLTYPE get_IsChecked(BOOL* value) override {
    enter("get_IsChecked");
    return out_bool(false, value);
  }
  HRESULT STDMETHODCALLTYPE get_Children(ICoreWebView2ContextMenuItemCollection** value) override;

  std::wstring name;
  std::wstring label;
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind;
  INT32 command;
  MenuItems* children;  // a submenu's, else null
};

class MenuItems final : public Object<Stub_ICoreWebView2ContextMenuItemCollection> {
 public:
  explicit MenuItems(std::vector<MenuItem*> given_items)
      : Object("ICoreWebView2ContextMenuItemCollection",
               {&IID_ICoreWebView2ContextMenuItemCollection}),
        items(std::move(given_items)) {}
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* value) override {
    enter("get_Count");
    if (value == nullptr) return E_POINTER;
    *value = static_cast<UINT32>(items.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index,
                                            ICoreWebView2ContextMenuItem** value) override {
    enter("GetValueAtIndex", std::to_string(index));
    if (index >= items.size()) return E_INVALIDARG;
    return items[index]->hand_out(value);
  }
  HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override {
    enter("RemoveValueAtIndex", std::to_string(index));
    if (index >= items.size()) return E_INVALIDARG;
    items.erase(items.begin() + index);
    return S_OK;
  }
  // The menu as it would show: names, "-" for a separator, a submenu's items in braces.
  std::string describe() const {
    std::string text;
    for (const MenuItem* item : items) {
      if (!text.empty()) text += " | ";
      text += item->kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR ? "-" : utf8(item->name);
      if (item->children != nullptr) text += " {" + item->children->describe() + "}";
    }
    return text;
  }

  std::vector<MenuItem*> items;
};

inline HRESULT MenuItem::get_Children(ICoreWebView2ContextMenuItemCollection** value) {
  enter("get_Children");
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  return children == nullptr ? S_OK : children->hand_out(value);
}

class MenuTarget final : public Object<Stub_ICoreWebView2ContextMenuTarget> {
 public:
  MenuTarget(COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND given_kind, bool given_editable,
             std::wstring given_page, std::wstring given_selection)
      : Object("ICoreWebView2ContextMenuTarget", {&IID_ICoreWebView2ContextMenuTarget}),
        kind(given_kind),
        editable(given_editable),
        page(std::move(given_page)),
        selection(std::move(given_selection)) {}
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND* value) override {
    enter("get_Kind");
    if (value == nullptr) return E_POINTER;
    *value = kind;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsEditable(BOOL* value) override {
    enter("get_IsEditable");
    return out_bool(editable, value);
  }
  HRESULT STDMETHODCALLTYPE get_IsRequestedForMainFrame(BOOL* value) override {
    enter("get_IsRequestedForMainFrame");
    return out_bool(true, value);
  }
  HRESULT STDMETHODCALLTYPE get_PageUri(LPWSTR* value) override {
    enter("get_PageUri");
    return out_string(page, value);
  }
  HRESULT STDMETHODCALLTYPE get_FrameUri(LPWSTR* value) override {
    enter("get_FrameUri");
    return out_string(page, value);
  }
  HRESULT STDMETHODCALLTYPE get_HasLinkUri(BOOL* value) override {
    enter("get_HasLinkUri");
    return out_bool(false, value);
  }
  HRESULT STDMETHODCALLTYPE get_HasLinkText(BOOL* value) override {
    enter("get_HasLinkText");
    return out_bool(false, value);
  }
  HRESULT STDMETHODCALLTYPE get_HasSourceUri(BOOL* value) override {
    enter("get_HasSourceUri");
    return out_bool(false, value);
  }
  HRESULT STDMETHODCALLTYPE get_HasSelection(BOOL* value) override {
    enter("get_HasSelection");
    return out_bool(!selection.empty(), value);
  }
  HRESULT STDMETHODCALLTYPE get_SelectionText(LPWSTR* value) override {
    enter("get_SelectionText");
    if (value == nullptr) return E_POINTER;
    if (selection.empty()) {
      *value = nullptr;
      return S_OK;
    }
    return out_string(selection, value);
  }

  COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND kind;
  bool editable;
  std::wstring page;
  std::wstring selection;
};

class ContextMenuRequestedArgs final
    : public Object<Stub_ICoreWebView2ContextMenuRequestedEventArgs> {
 public:
  ContextMenuRequestedArgs(std::string given_what, MenuItems* given_items, MenuTarget* given_target,
                           std::function<void()> on_deferral_completed)
      : Object("ICoreWebView2ContextMenuRequestedEventArgs",
               {&IID_ICoreWebView2ContextMenuRequestedEventArgs}),
        what(std::move(given_what)),
        items(given_items),
        target(given_target),
        on_deferral_completed_(std::move(on_deferral_completed)) {}
  HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** value) override {
    enter("get_MenuItems");
    return items->hand_out(value);
  }
  HRESULT STDMETHODCALLTYPE get_ContextMenuTarget(ICoreWebView2ContextMenuTarget** value) override {
    enter("get_ContextMenuTarget");
    return target->hand_out(value);
  }
  HRESULT STDMETHODCALLTYPE get_Location(POINT* value) override {
    enter("get_Location");
    if (value == nullptr) return E_POINTER;
    *value = POINT{120, 80};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_SelectedCommandId(INT32 value) override {
    enter("put_SelectedCommandId", std::to_string(value));
    selected = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SelectedCommandId(INT32* value) override {
    enter("get_SelectedCommandId");
    if (value == nullptr) return E_POINTER;
    *value = selected;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    enter("put_Handled", std::to_string(value));
    handled = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    enter("get_Handled");
    return out_bool(handled, value);
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** value) override {
    enter("GetDeferral");
    if (deferral != nullptr) return E_UNEXPECTED;
    deferral = make_deferral("ContextMenuRequested " + what, on_deferral_completed_);
    return hand_out_deferral(deferral, value);
  }

  std::string what;
  MenuItems* items;
  MenuTarget* target;
  INT32 selected = -1;
  bool handled = false;
  Deferral* deferral = nullptr;

 private:
  std::function<void()> on_deferral_completed_;
};

// ContextMenuRequested's arguments for a right click on `target` (a scenario's word: page,
// check-box, text-field, misspelled-field, selected-field, selected-text) of the page at `page`;
// null for an unknown target. `done` runs (posted) once the answer is final.
ContextMenuRequestedArgs* context_menu_for(const std::string& target, const std::wstring& page,
                                           std::function<void()> done);

}  // namespace standin
