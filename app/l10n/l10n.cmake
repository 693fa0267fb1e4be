# The message catalogs: one JSON file per language in this folder, turned into C++ tables and one
# typed accessor per message at build time by a small host tool. Included from app/CMakeLists.txt
# once the App target exists.

add_executable(zeltavo_l10n_gen ${PROJECT_SOURCE_DIR}/tools/l10n_gen/main.cpp)
target_link_libraries(zeltavo_l10n_gen PRIVATE Qt6::Core)
set_target_properties(zeltavo_l10n_gen PROPERTIES AUTOMOC OFF AUTORCC OFF)
zeltavo_warnings(zeltavo_l10n_gen)

# A catalog file that appears later is picked up at the next build.
file(GLOB zeltavo_l10n_inputs CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.json)
set(zeltavo_l10n_out ${CMAKE_CURRENT_BINARY_DIR}/l10n_generated)
set(zeltavo_l10n_outputs
    ${zeltavo_l10n_out}/app_localizations_messages.h
    ${zeltavo_l10n_out}/app_localizations_messages.cpp)
add_custom_command(
    OUTPUT ${zeltavo_l10n_outputs}
    COMMAND zeltavo_l10n_gen ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/params.json ${zeltavo_l10n_out}
    DEPENDS zeltavo_l10n_gen ${zeltavo_l10n_inputs}
    COMMENT "Generating the message catalogs"
    VERBATIM)
set_source_files_properties(${zeltavo_l10n_outputs} PROPERTIES GENERATED ON SKIP_AUTOMOC ON SKIP_AUTOUIC ON)
target_sources(App PRIVATE ${zeltavo_l10n_outputs})
target_include_directories(App PUBLIC ${zeltavo_l10n_out})
