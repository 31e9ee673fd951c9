# The server client: the request pipeline with its shared session, tickets for other origins, the
# live socket, the upload client and the send retry policy; the endpoint operations grouped by area
# over the pipeline (account, avatars, calls, chats, files, folders, groups and bots, media, messages,
# people, pins, quick sign-in, search, share links, storage, uploads); the avatar catalogue's book and built-in
# catalogue, the endpoint paths and the multipart form body; the avatar pictures' loader, the picture
# checks and the decoder that keeps a picture's claimed size from taking the memory.
file(GLOB PLIMO_API_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
plimo_core_library(plimo_api ${PLIMO_API_SOURCES})
# The records the answers are read into, and the device store interface of the avatar catalogue's
# cache and incoming files (the files a send takes).
target_link_libraries(plimo_api PUBLIC plimo_async plimo_kit plimo_localisation plimo_records plimo_localstores)
# PNG pictures are scaled row by row as they decode.
target_link_libraries(plimo_api PRIVATE PkgConfig::PNG)
