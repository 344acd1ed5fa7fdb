# Writes CORE_WEBVIEW_TARGET_PRODUCT_VERSION of the WebView2 SDK's WebView2EnvironmentOptions.h
# (OPTIONS_HEADER) into a header of its own (OUTPUT). Run with cmake -P.
file(STRINGS "${OPTIONS_HEADER}" kw_version_line
     REGEX "^#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION L\"[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+\"$")
list(LENGTH kw_version_line kw_found)
if(NOT kw_found EQUAL 1)
  message(FATAL_ERROR "${OPTIONS_HEADER} defines no single CORE_WEBVIEW_TARGET_PRODUCT_VERSION")
endif()
file(WRITE "${OUTPUT}.new"
     "// Generated from the WebView2 SDK's WebView2EnvironmentOptions.h. Do not edit.\n"
     "#pragma once\n"
     "${kw_version_line}\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
