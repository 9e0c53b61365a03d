/* The modules the executable loads late, carried inside it so that the
 * install folder stays a single program. Their pages are only read when a
 * process loads one: a launch handed over touches neither, the window
 * process only the window system's, the update check only the engine's. */
    .section .rodata.velmora_modules,"a"
    .balign 64
    .globl velmora_backend_module_start
    .globl velmora_backend_module_end
velmora_backend_module_start:
    .incbin VELMORA_BACKEND_MODULE
velmora_backend_module_end:
    .balign 4096
    .globl velmora_engine_module_start
    .globl velmora_engine_module_end
velmora_engine_module_start:
    .incbin VELMORA_ENGINE_MODULE
velmora_engine_module_end:
    .section .note.GNU-stack,"",@progbits
