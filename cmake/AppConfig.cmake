# Generates the configuration header from app.json, the one source of the application's values.
set(KW_APP_CONFIG "${PROJECT_SOURCE_DIR}/app.json" CACHE FILEPATH "The application configuration")
set(KW_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")

add_custom_command(
  OUTPUT "${KW_GENERATED_DIR}/app_config.h"
  COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/cmake/generate_config.py"
          "${KW_APP_CONFIG}" "${KW_GENERATED_DIR}"
  DEPENDS "${KW_APP_CONFIG}" "${PROJECT_SOURCE_DIR}/cmake/generate_config.py"
  COMMENT "Generating the configuration from app.json"
  VERBATIM)
add_custom_target(app_config_generated DEPENDS "${KW_GENERATED_DIR}/app_config.h")

add_library(app_config INTERFACE)
target_include_directories(app_config INTERFACE "${KW_GENERATED_DIR}")
add_dependencies(app_config app_config_generated)

# The same values for CMake's own use (packaging, resources).
file(READ "${KW_APP_CONFIG}" kw_app_json)
foreach(key product_name version identifier maker package_name site_host)
  string(TOUPPER "${key}" kw_upper)
  string(JSON "KW_${kw_upper}" GET "${kw_app_json}" "${key}")
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KW_APP_CONFIG}")
