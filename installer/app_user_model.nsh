; System.AppUserModel.ID in a property store, through IPropertyStore (its methods by their place
; in the interface: 5 GetValue, 6 SetValue). The installer uses these for the shortcut's store;
; the installer test runs them against a memory property store under Wine, whose shell link
; keeps none. Needs IDENTIFIER; uses $0 and $4 to $9.
!define IID_PROPERTY_STORE "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}"
; PKEY_AppUserModel_ID: its format id and property id.
!define APP_USER_MODEL "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}"
!define APP_USER_MODEL_ID 5
!define VT_LPWSTR 31

; Sets the identifier into the property store $3: $0 the HRESULT of SetValue (which copies it).
Function SetStoreIdentity
  System::Call "*(&w${NSIS_MAX_STRLEN} '${IDENTIFIER}') p .r4"
  ; PROPVARIANT (24 bytes on x64): vt, three reserved words, the string's address.
  System::Call "*(&i2 ${VT_LPWSTR}, &i2 0, &i4 0, p r4, p 0) p .r5"
  System::Call "*(g '${APP_USER_MODEL}', i ${APP_USER_MODEL_ID}) p .r6"
  System::Call "$3->6(p r6, p r5) i .r0"
  System::Free $6
  System::Free $5
  System::Free $4
FunctionEnd

; Reads it from the property store $3: $0 the HRESULT of GetValue, $9 the text ("" when the value
; is no string).
Function ReadStoreIdentity
  StrCpy $9 ""
  System::Call "*(&i2 0, &i2 0, &i4 0, p 0, p 0) p .r5"
  System::Call "*(g '${APP_USER_MODEL}', i ${APP_USER_MODEL_ID}) p .r6"
  System::Call "$3->5(p r6, p r5) i .r0"
  ${If} $0 = 0
    System::Call "*$5(&i2 .r7, &i2, &i4, p .r8)"
    ${If} $7 = ${VT_LPWSTR}
    ${AndIf} $8 P<> 0
      System::Call "kernel32::lstrcpynW(w .r9, p r8, i ${NSIS_MAX_STRLEN})"
    ${EndIf}
    System::Call "ole32::PropVariantClear(p r5)"
  ${EndIf}
  System::Free $6
  System::Free $5
FunctionEnd
