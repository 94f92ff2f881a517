/* Resource ids of the files the client installer carries; shared by the
   resource script and the installer's code. */
#ifndef ZLVR_STANDINS_WINDOWS_PAYLOAD_IDS_H_
#define ZLVR_STANDINS_WINDOWS_PAYLOAD_IDS_H_

#define IDR_ZLVR_LAUNCHER 101
#define IDR_FASTREPORT3_DLL 102
#define IDR_FRLANGUAGE_REG 103

#endif /* ZLVR_STANDINS_WINDOWS_PAYLOAD_IDS_H_ */
