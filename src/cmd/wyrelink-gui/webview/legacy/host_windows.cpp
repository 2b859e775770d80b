#include "cmd/wyrelink-gui/webview/legacy/host_windows.h"

#include <exdispid.h>

#include <cwchar>
#include <string>

#include "base/win_strings.h"
#include "cmd/wyrelink-gui/webview/com_windows.h"
#include "cmd/wyrelink-gui/webview/legacy/legacy.h"

namespace wy::webview::legacy {

namespace {

template <class I>
HRESULT answer(I* it, void** out) {
  *out = it;
  return S_OK;
}

HRESULT decline(void** out) {
  *out = nullptr;
  return E_NOINTERFACE;
}

}  // namespace

HRESULT ClientSite::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IOleClientSite) return answer<IOleClientSite>(this, out);
  if (iid == IID_IOleInPlaceSite || iid == IID_IOleWindow)
    return answer<IOleInPlaceSite>(&h_.inPlaceSite, out);
  if (iid == IID_IDocHostUIHandler) return answer<IDocHostUIHandler>(&h_.docHost, out);
  return decline(out);
}

HRESULT ClientSite::GetContainer(IOleContainer** out) {
  if (out) *out = nullptr;
  return E_NOINTERFACE;
}

// The in-place site and the document host are reached through the client
// site; asked for another interface they answer as it does.
HRESULT InPlaceSite::QueryInterface(REFIID iid, void** out) { return h_.site.QueryInterface(iid, out); }

HRESULT InPlaceSite::GetWindow(HWND* out) {
  if (!out) return E_POINTER;
  *out = h_.window;
  return S_OK;
}

HRESULT InPlaceSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT pos,
                                      LPRECT clip, LPOLEINPLACEFRAMEINFO info) {
  if (frame) *frame = &h_.frame;
  if (doc) *doc = nullptr;
  RECT client{};
  GetClientRect(h_.window, &client);
  if (pos) *pos = client;
  if (clip) *clip = client;
  if (info) {
    info->fMDIApp = FALSE;
    info->hwndFrame = h_.window;
    info->haccel = nullptr;
    info->cAccelEntries = 0;
  }
  return S_OK;
}

HRESULT InPlaceSite::OnPosRectChange(LPCRECT rect) {
  if (!h_.object || !rect) return S_OK;
  IOleInPlaceObject* inPlace = nullptr;
  if (SUCCEEDED(h_.object->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)))) {
    inPlace->SetObjectRects(rect, rect);
    inPlace->Release();
  }
  return S_OK;
}

HRESULT InPlaceFrame::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IOleWindow || iid == IID_IOleInPlaceUIWindow ||
      iid == IID_IOleInPlaceFrame) {
    return answer<IOleInPlaceFrame>(this, out);
  }
  return decline(out);
}

HRESULT InPlaceFrame::GetWindow(HWND* out) {
  if (!out) return E_POINTER;
  *out = h_.window;
  return S_OK;
}

HRESULT DocHost::QueryInterface(REFIID iid, void** out) { return h_.site.QueryInterface(iid, out); }

HRESULT DocHost::GetHostInfo(DOCHOSTUIINFO* info) {
  if (!info) return E_POINTER;
  info->dwFlags = DOCHOSTUIFLAG_NO3DBORDER;
  info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
  return S_OK;
}

HRESULT DocHost::GetOptionKeyPath(LPOLESTR* key, DWORD) {
  if (key) *key = nullptr;
  return S_FALSE;
}

HRESULT DocHost::GetDropTarget(IDropTarget*, IDropTarget** out) {
  if (out) *out = nullptr;
  return S_FALSE;
}

HRESULT DocHost::GetExternal(IDispatch** out) {
  if (!out) return E_POINTER;
  *out = &h_.external;
  return S_OK;
}

HRESULT DocHost::TranslateUrl(DWORD, LPWSTR, LPWSTR* out) {
  if (out) *out = nullptr;
  return S_FALSE;
}

HRESULT DocHost::FilterDataObject(IDataObject*, IDataObject** out) {
  if (out) *out = nullptr;
  return S_FALSE;
}

HRESULT External::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDispatch) return answer<IDispatch>(this, out);
  return decline(out);
}

HRESULT External::GetTypeInfoCount(UINT* n) {
  if (!n) return E_POINTER;
  *n = 0;
  return S_OK;
}

HRESULT External::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    if (names[i] && std::wcscmp(names[i], L"invoke") == 0) {
      ids[i] = kInvokeDispID;
    } else {
      ids[i] = DISPID_UNKNOWN;
      hr = DISP_E_UNKNOWNNAME;
    }
  }
  return hr;
}

HRESULT External::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
  if (id != kInvokeDispID) return DISP_E_MEMBERNOTFOUND;
  // Only a call with one string is a message; anything else does nothing.
  if (!params || params->cArgs != 1 || !params->rgvarg || params->rgvarg[0].vt != VT_BSTR) return S_OK;
  const BSTR text = params->rgvarg[0].bstrVal;
  const std::wstring_view wide(text ? text : L"", text ? SysStringLen(text) : 0);
  if (h_.invoke_) h_.invoke_(h_.record_, WideToUtf8(wide));
  return S_OK;
}

namespace {

// The argument at i as the engine passes it: a reference to a VARIANT is
// followed. Arguments come in reverse order of the event's parameters.
VARIANT* argAt(DISPPARAMS* p, UINT i) {
  VARIANT* v = &p->rgvarg[i];
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  return v;
}

std::string textOf(const VARIANT* v) {
  if (v->vt != VT_BSTR || !v->bstrVal) return {};
  return WideToUtf8(std::wstring_view(v->bstrVal, SysStringLen(v->bstrVal)));
}

// Sets a by-reference Cancel argument.
void cancel(VARIANT* v) {
  if (v->vt == (VT_BYREF | VT_BOOL) && v->pboolVal) *v->pboolVal = VARIANT_TRUE;
}

}  // namespace

HRESULT Events::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID_DWebBrowserEvents2) {
    return answer<IDispatch>(this, out);
  }
  return decline(out);
}

HRESULT Events::GetTypeInfoCount(UINT* n) {
  if (!n) return E_POINTER;
  *n = 0;
  return S_OK;
}

bool Events::allowed(std::string_view url, bool newWindow, bool userInitiated) {
  if (!h_.navigate_) return !newWindow;
  return h_.navigate_(h_.record_, url, newWindow, userInitiated) && !newWindow;
}

bool Events::isTopFrame(IDispatch* frame) {
  if (!frame || !h_.object) return false;
  ComPtr<IUnknown> a, b;
  frame->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(a.out()));
  h_.object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(b.out()));
  return a && a.get() == b.get();
}

HRESULT Events::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) {
  if (!p || !p->rgvarg) return S_OK;
  switch (id) {
    case DISPID_BEFORENAVIGATE2: {
      // (pDisp, URL, Flags, TargetFrameName, PostData, Headers, Cancel)
      if (p->cArgs != 7) return S_OK;
      VARIANT* frame = argAt(p, 6);
      const bool top = frame->vt == VT_DISPATCH && isTopFrame(frame->pdispVal);
      if (!allowed(textOf(argAt(p, 5)), false, top)) cancel(&p->rgvarg[0]);
      return S_OK;
    }
    case DISPID_NEWWINDOW3: {
      // (ppDisp, Cancel, dwFlags, bstrUrlContext, bstrUrl)
      if (p->cArgs != 5) return S_OK;
      VARIANT* flags = argAt(p, 2);
      const bool user =
          (flags->vt == VT_I4 || flags->vt == VT_UI4) && (flags->lVal & kNewWindowUserInitiated);
      cancel(&p->rgvarg[3]);
      (void)allowed(textOf(argAt(p, 0)), true, user);
      return S_OK;
    }
  }
  return S_OK;
}

}  // namespace wy::webview::legacy
