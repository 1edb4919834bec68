# The chat benchmarks: the stream handler, and the chat screens (offscreen widgets) against md4c, which
# only this benchmark and the render one link.
quorlai_benchmarks(chat LIBS quorlai_ui GUI)
# A long conversation is opened from the stand-in service, run in the benchmark's own process.
if(TARGET chat_bench)
  target_link_libraries(chat_bench PRIVATE quorlai-devserver-core)
endif()
pkg_check_modules(MD4C_CHAT IMPORTED_TARGET md4c)
if(TARGET chat_bench AND MD4C_CHAT_FOUND)
  target_link_libraries(chat_bench PRIVATE PkgConfig::MD4C_CHAT)
  target_compile_definitions(chat_bench PRIVATE QUORLAI_HAVE_MD4C)
endif()
