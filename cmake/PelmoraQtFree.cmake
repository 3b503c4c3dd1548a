# Libraries that know nothing of Qt stay so by construction. pelmora_qt_free(<target>...) marks
# them where they are made; then the build fails
#   - at configure time, once every folder has been read, when a marked library links Qt, itself
#     or through anything it links (what another folder adds to it later included);
#   - at compile time, when Qt's headers are on a marked library's include path, however they came
#     there (QtFreeCheck.cpp is compiled into it with its own flags).
function(pelmora_qt_free)
  foreach(target ${ARGN})
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/QtFreeCheck.cpp)
    set_property(GLOBAL APPEND PROPERTY PELMORA_QT_FREE_TARGETS ${target})
  endforeach()
endfunction()

# The first Qt library that <target> links, with the way there ("a -> b -> Qt6::Gui"), in <out>;
# empty when there is none. <seen> names the variable that holds the targets already walked.
function(_pelmora_qt_in_links target way seen out)
  set(found "")
  set(walked ${${seen}} ${target})
  get_target_property(imported ${target} IMPORTED)
  set(properties INTERFACE_LINK_LIBRARIES)
  if(NOT imported)
    list(APPEND properties LINK_LIBRARIES)
  endif()
  foreach(property ${properties})
    get_target_property(items ${target} ${property})
    if(NOT items)
      continue()
    endif()
    # Qt by its targets (Qt6::Gui, Qt::Core) or its files (-lQt6Core, .../libQt6Core.so.6),
    # inside generator expressions too ($<LINK_ONLY:Qt6::DBus>).
    if(items MATCHES "(^|[^A-Za-z0-9_])(Qt[0-9]*::[A-Za-z0-9_]+|(lib|-l)?Qt[56][A-Z][A-Za-z0-9_]*)")
      set(found "${way} -> ${CMAKE_MATCH_2}")
      break()
    endif()
    string(REGEX MATCHALL "[A-Za-z0-9_.+:-]+" names "${items}")
    foreach(name ${names})
      if(TARGET ${name} AND NOT name IN_LIST walked)
        _pelmora_qt_in_links(${name} "${way} -> ${name}" walked found)
        if(found)
          break()
        endif()
      endif()
    endforeach()
    if(found)
      break()
    endif()
  endforeach()
  set(${seen} ${walked} PARENT_SCOPE)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(pelmora_check_qt_free)
  get_property(targets GLOBAL PROPERTY PELMORA_QT_FREE_TARGETS)
  foreach(target ${targets})
    set(seen "")
    _pelmora_qt_in_links(${target} ${target} seen way)
    if(way)
      message(SEND_ERROR "${target} must know nothing of Qt, but links it: ${way}. Move what "
        "needs Qt into a library of its own that the layer using it links.")
    endif()
  endforeach()
endfunction()

# Once the whole tree has been read, so that what tests/ or fuzz/ link into a library counts too.
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL pelmora_check_qt_free)
