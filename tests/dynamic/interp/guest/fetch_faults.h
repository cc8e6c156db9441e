/* Addresses shared by the fetch-fault ROM and its test. */
#ifndef INTERP_FETCH_FAULTS_H
#define INTERP_FETCH_FAULTS_H

#define FF_RESULTS 0x80000E00   /* result words (offsets below) */
#define FF_COUNT 0x00           /* exceptions taken */
#define FF_RESUME 0x04          /* where the handler returns */
#define FF_V0 0x08              /* v0 after each fetch case (0: the words never ran) */
#define FF_COP0_DONE 0x0C       /* 0xC0DE once the undefined COP0 words have run */
#define FF_CAUSE_LOG 0x40       /* Cause of entry n at FF_CAUSE_LOG + 4 * n */
#define FF_EPC_LOG 0x80         /* EPC of entry n */
#define FF_BADV_LOG 0xC0        /* BadVaddr at entry n */
#define FF_COP0_ROUTINE 0x80040000 /* where the COP0 routine is copied */
#define FF_EXIT 0x80000F00      /* function override: records a0, ends the run */
#define FF_EXIT_CODE 0x0FF1

#endif
