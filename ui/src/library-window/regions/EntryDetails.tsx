// Shows one entry over the content area. Placeholder until the inspector work lands.
export interface InspectorProps {
  uuid: string;
  onClose: () => void;
}

export function Inspector({ uuid, onClose }: InspectorProps) {
  return (
    <div aria-label="Inspector" data-uuid={uuid} className="p-4">
      <button type="button" onClick={onClose}>
        Close
      </button>
    </div>
  );
}
