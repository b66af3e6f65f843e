# Where the real-server kit is: -DKAZ_REALHOST=..., else the environment's
# KAZ_REALHOST at each configure, else ../shared/realhost beside the
# repository. Sets KAZ_REALHOST to an absolute path.
if(NOT DEFINED KAZ_REALHOST)
  if(DEFINED ENV{KAZ_REALHOST})
    set(KAZ_REALHOST $ENV{KAZ_REALHOST})
  else()
    set(KAZ_REALHOST ${PROJECT_SOURCE_DIR}/../shared/realhost)
  endif()
endif()
get_filename_component(KAZ_REALHOST ${KAZ_REALHOST} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
