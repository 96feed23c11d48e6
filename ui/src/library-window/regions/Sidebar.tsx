// Tag and type filters. Placeholder until the sidebar work lands; the
// animated width already follows the setting.
import { motion } from "framer-motion";
import type { TypeFilter } from "../../library/repository";

export interface SidebarProps {
  show: boolean;
  onIncludedChange: (tags: string[]) => void;
  onExcludedChange: (tags: string[]) => void;
  typeFilter: TypeFilter | null;
  setTypeFilter: (filter: TypeFilter | null) => void;
}

export function Sidebar({ show }: SidebarProps) {
  return (
    <motion.aside
      aria-label="Sidebar"
      className="h-full shrink-0 grow-0 overflow-y-auto overflow-x-hidden"
      initial={false}
      animate={{ width: show ? 300 : 0 }}
    >
      <div className="w-[300px] pb-[40px]" />
    </motion.aside>
  );
}
