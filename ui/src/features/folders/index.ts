export { FolderScreen, WHOLE_DRIVE, type FolderScreenProps } from "./FolderScreen";
